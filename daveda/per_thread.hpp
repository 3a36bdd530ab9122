// Per-thread state too large for thread-local storage. The C library takes
// a thread's static thread-local storage out of the thread's own stack, so
// every kilobyte kept there is lost to each thread of the program, and a
// thread with a small stack (16 KiB is allowed) cannot run at all. Such
// state is allocated on the heap instead, on the thread's first use of it,
// and released when the thread ends.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace daveda {

template <typename T>
class PerThread {
 public:
  // The calling thread's T, made (value-initialised) on its first use: null
  // when there is no memory for it, and tried again at the next call.
  static T* get() {
    T* mine = mine_;
    return mine != nullptr ? mine : make();
  }

  // The calling thread's T if it has made one, else null.
  static T* existing() { return mine_; }

 private:
  // Releases each thread's T as the thread ends. Deleted when the library
  // is unloaded (or the program ends), so that no thread ending later calls
  // code that is gone; a T still held then is left to the system.
  struct Key {
    pthread_key_t key{};
    bool made = false;
    Key() { made = pthread_key_create(&key, &release) == 0; }
    ~Key() {
      if (made) pthread_key_delete(key);
      made = false;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
  };

  static Key& key() {
    static Key key;
    return key;
  }

  static T* make() {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    Key& k = key();
    if (!k.made) return nullptr;
    // From malloc itself, as every block of the library, so that a failure
    // of it is met like any other.
    void* block = std::malloc(sizeof(T));
    if (block == nullptr) return nullptr;
    T* made = new (block) T();
    if (pthread_setspecific(k.key, made) != 0) {
      destroy(made);
      return nullptr;
    }
    mine_ = made;
    return made;
  }

  static void destroy(T* t) {
    t->~T();
    std::free(t);
  }

  // Called on the ending thread itself, whose mine_ is still there.
  static void release(void* block) {
    mine_ = nullptr;
    destroy(static_cast<T*>(block));
  }

  static inline thread_local T* mine_ = nullptr;
};

}  // namespace daveda
