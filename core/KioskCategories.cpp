/*
 * Finds a category's id by name in a protobuf list and builds the default list from a constant
 * table; looking up "Media" in that default list gives 1007.
 */
#include "core/KioskCategories.h"

namespace VT {

namespace {

struct DefaultCategory
{
    quint32 id;
    const char *name;
};
// The rows are not in the order of kKioskCategoryNames, so an id cannot be worked out from an
// index there.
constexpr DefaultCategory kDefaultCategories[] = {
    {1001, "Applications"}, {1002, "Utilities"},  {1003, "Scripts"}, {1004, "Policies"},
    {1005, "Profiles"},     {1006, "OS Updates"}, {1007, "Media"},   {1008, "Documents"},
};

} // namespace

quint32 kioskCategoryIdByName(const QString &name, const gpb_kiosk::KioskCategoryResponse &categories)
{
    // Protobuf holds names as std::string, so the name is converted to UTF-8 once and compared
    // byte by byte.
    const std::string wanted = name.toStdString();
    for (const gpb_kiosk::KioskCategory &category : categories.categories()) {
        if (category.name() == wanted)
            return category.id();
    }
    return 0;
}

gpb_kiosk::KioskCategoryResponse defaultKioskCategories()
{
    gpb_kiosk::KioskCategoryResponse response;
    for (const DefaultCategory &row : kDefaultCategories) {
        // The response owns the new entry; the pointer only serves to fill it.
        gpb_kiosk::KioskCategory *category = response.add_categories();
        category->set_id(row.id);
        category->set_parent_id(0);
        category->set_name(row.name);
    }
    return response;
}

} // namespace VT
