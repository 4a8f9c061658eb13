// One open descriptor, shared by the object that owns it and by every call
// that is using it at the moment. The descriptor is closed when the last
// reference goes, never earlier: a close by one thread while another thread
// is inside send or recv cannot free the number for reuse under that call.
#ifndef TARQUEN_NET_SOCKET_HANDLE_H
#define TARQUEN_NET_SOCKET_HANDLE_H

#include <atomic>

class CTqSocketHandle {
  public:
    // A handle that owns fd, with one reference; null when memory is out, in
    // which case fd has been closed.
    static CTqSocketHandle* Adopt(int fd);

    int Fd() const { return m_fd; }
    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one closes the descriptor and deletes the
    // handle. errno is kept, so a caller can still read the error of its call.
    void Release();

  private:
    explicit CTqSocketHandle(int fd) : m_fd(fd), m_refs(1) {}

    const int m_fd;
    std::atomic<int> m_refs;
};

// A reference held for the length of one call; released when it goes.
class CTqSocketRef {
  public:
    explicit CTqSocketRef(CTqSocketHandle* handle) : m_handle(handle) {}
    ~CTqSocketRef() {
        if (m_handle != nullptr) m_handle->Release();
    }
    CTqSocketRef(const CTqSocketRef&) = delete;
    CTqSocketRef& operator=(const CTqSocketRef&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    int Fd() const { return m_handle->Fd(); }  // REQUIRES: holds a handle

  private:
    CTqSocketHandle* m_handle;
};

#endif
