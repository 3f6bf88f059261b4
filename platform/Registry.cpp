#include "platform/Registry.h"

#include "platform/Component.h"

namespace vrex {

namespace {

std::vector<const MetaClass*>& registry()
{
    static std::vector<const MetaClass*> classes;
    return classes;
}

} // namespace

void RegisterClasses(std::initializer_list<const MetaClass*> classes)
{
    for (const MetaClass* meta : classes) {
        if (findClass(meta->name) == nullptr) {
            registry().push_back(meta);
        }
    }
}

const MetaClass* findClass(std::string_view name)
{
    for (const MetaClass* meta : registry()) {
        if (sameName(meta->name, name)) {
            return meta;
        }
    }
    return nullptr;
}

std::vector<std::string_view> registeredClassNames()
{
    std::vector<std::string_view> names;
    for (const MetaClass* meta : registry()) {
        names.push_back(meta->name);
    }
    return names;
}

} // namespace vrex
