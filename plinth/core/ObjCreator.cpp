/*
 * Keeps one mutex-guarded map from class name to factory for the whole process. Registration,
 * lookup and creation all go through it, and CreateObj is a locked lookup followed by a call of
 * the factory outside the lock.
 */
#include "plinth/core/ObjCreator.h"

#include <map>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, CObjCreator::CreateFun, std::less<>> funs;
    // Counts every call, replacements included, so it can exceed the number of names in the map.
    int calls = 0;
};

// Function-local so that registrations made during static initialisation of
// other translation units find it constructed.
Registry& GetRegistry() {
    static Registry registry;
    return registry;
}
}  // namespace

int CObjCreator::RegCreateFun(std::string_view class_name, CreateFun fun) {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.funs.insert_or_assign(std::string(class_name), fun);
    return ++r.calls;
}

CObjCreator::CreateFun CObjCreator::GetCreateFun(std::string_view class_name) {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.funs.find(class_name);
    return it == r.funs.end() ? nullptr : it->second;
}

void* CObjCreator::CreateObj(std::string_view class_name) {
    CreateFun fun = GetCreateFun(class_name);
    return fun ? fun() : nullptr;
}

int CObjCreator::RegistrationCount() {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    return r.calls;
}
