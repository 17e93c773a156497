#pragma once

#include <QByteArray>

// Smart-group definitions in their JSON form, written as text so that tests
// can put any value, of any JSON type, in any place.
namespace vttest::sgjson {

// A document around the given text of the "expressions" array.
inline QByteArray document(const QByteArray &expressions, const QByteArray &logic = "all")
{
    return "{\"criteria\":{\"expressions\":[" + expressions + "],\"logic\":\"" + logic
           + "\"},\"type\":\"smart_group\",\"version\":2}";
}

// One member of "expressions"; qualifier is JSON text.
inline QByteArray expression(const QByteArray &source, const QByteArray &dataType, const QByteArray &op,
                             const QByteArray &qualifier)
{
    return "{\"data_type\":\"" + dataType + "\",\"operator\":\"" + op + "\",\"qualifier\":" + qualifier
           + ",\"source\":\"" + source + "\"}";
}

} // namespace vttest::sgjson
