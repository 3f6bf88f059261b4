#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vrex {

class TComponent;
class TForm;

/// A class that window definitions may name: its name and how to make one inside a parent.
struct MetaClass {
    std::string_view name;
    std::function<TComponent*(TComponent* parent)> create;
};

/// The meta class of T; T names itself by a static ClassName and is made from its parent.
/// Window classes are made without a parent.
template <class T> const MetaClass& classOf()
{
    static const MetaClass meta{T::ClassName, [](TComponent* parent) -> TComponent* {
                                    if constexpr (std::is_constructible_v<T, TComponent*>) {
                                        return new T(parent);
                                    } else {
                                        (void)parent;
                                        return new T();
                                    }
                                }};
    return meta;
}

/// Makes classes known to the form reader by name; a class whose name is registered already is
/// skipped, so registering a class twice is harmless.
void RegisterClasses(std::initializer_list<const MetaClass*> classes);

/// The registered class of that name (case ignored), or null.
const MetaClass* findClass(std::string_view name);

/// The names of the registered classes, in the order of their registration.
std::vector<std::string_view> registeredClassNames();

} // namespace vrex
