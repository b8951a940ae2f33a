#pragma once
// A registry of factories by class name, so that libraries can make an object
// of a class they only know by name (record classes register themselves).

#include <string>
#include <string_view>

class CObjCreator {
public:
    using CreateFun = void* (*)();

    // Associates a factory with a class name; a later registration of the same
    // name replaces the earlier one. Returns the number of registrations made
    // so far (for tests and diagnostics).
    static int RegCreateFun(std::string_view class_name, CreateFun fun);
    // The factory registered for the name, or null.
    static CreateFun GetCreateFun(std::string_view class_name);
    // Calls the factory; null when none is registered.
    static void* CreateObj(std::string_view class_name);
    // How often RegCreateFun was called in this process.
    static int RegistrationCount();
};
