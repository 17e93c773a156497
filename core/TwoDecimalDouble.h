#pragma once

#include <QMetaType>

// A double that property lists write with exactly two decimals ("12.50").
// Readers give plain doubles back.
struct TwoDecimalDouble
{
    double value = 0.0;
};

Q_DECLARE_METATYPE(TwoDecimalDouble)
