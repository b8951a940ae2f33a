#pragma once
// A counted handle on a shared object: the object stays alive while any
// handle to it is held, and is destroyed when the last one is released.

#include <memory>
#include <utility>

template <class T>
class CUseCountObjHandle {
public:
    CUseCountObjHandle() = default;
    explicit CUseCountObjHandle(std::shared_ptr<T> obj) : m_obj(std::move(obj)) {}

    T* Get() const { return m_obj.get(); }
    T* operator->() const { return m_obj.get(); }
    T& operator*() const { return *m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }

    // Drops this handle's use of the object.
    void Release() { m_obj.reset(); }
    // How many handles (and owners) keep the object alive.
    long UseCount() const { return m_obj.use_count(); }

private:
    std::shared_ptr<T> m_obj;
};
