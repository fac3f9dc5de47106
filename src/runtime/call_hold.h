// One ORVORuntime object may be used from several threads, and every call into the runtime library
// releases the GIL. A call in progress therefore holds its object, and release waits for the calls
// in progress before it destroys the context and unloads the library, exactly once per object.
#pragma once

#include <pybind11/pybind11.h>

namespace orvo::runtime {

namespace py = pybind11;

struct HoldState;

// Held for the whole of a runtime operation on `self`. Refuses a released object, or one whose
// release has begun, with Exception("The runtime has been released.").
class CallHold {
 public:
  explicit CallHold(py::handle self);
  ~CallHold();
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

 private:
  HoldState* state_;  // lives while the object does, which the call keeps alive
};

// Raises Exception("The runtime has been released.") once the object's release has begun. For
// operations that reach the library without releasing the GIL, so no release can overlap them.
void require_not_released(py::handle self);

// The release of one object. Construction marks the object as being released, so calls that start
// later are refused, then waits with the GIL released until the calls in progress have returned.
// When another thread is releasing the object it waits for that release instead; when the object
// is released already, or that release succeeded, there is nothing left to do. A release that ends
// in an exception hands the object back unreleased.
class ReleaseScope {
 public:
  explicit ReleaseScope(py::handle self);
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  // True when the object needs no release from this scope.
  bool done() const { return !owner_; }
  // The context is destroyed and the library unloaded: the object stays released.
  void commit();

 private:
  HoldState* state_;
  bool owner_ = false;
};

// True while the calling thread is releasing `self` (so the release's inner steps go on).
bool releasing_in_this_thread(py::handle self);

}  // namespace orvo::runtime
