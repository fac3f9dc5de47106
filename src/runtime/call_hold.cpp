#include "call_hold.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pyops.h"

namespace orvo::runtime {

// The fields are guarded by `mutex`. Lock order: the GIL first, then `mutex`; nobody waits for the
// GIL while holding `mutex`.
struct HoldState {
  enum class Phase { live, releasing, released };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> holders;  // one entry per call in progress
  Phase phase = Phase::live;
  std::thread::id releaser;
};

namespace {

using Phase = HoldState::Phase;
using States = std::unordered_map<PyObject*, std::shared_ptr<HoldState>>;

// The state of each object that has been held or released, by address; guarded by the GIL. A weak
// reference to the object takes its entry away when the object dies, so a new object at the same
// address starts live.
States& states() {
  static auto* by_object = new States();
  return *by_object;
}

std::shared_ptr<HoldState> find_state(py::handle self) {
  auto found = states().find(self.ptr());
  return found == states().end() ? nullptr : found->second;
}

std::shared_ptr<HoldState> state_of(py::handle self) {
  if (auto state = find_state(self)) return state;
  PyObject* key = self.ptr();
  py::cpp_function forget([key](py::handle reference) {
    states().erase(key);
    reference.dec_ref();
  });
  py::weakref(self, forget).release();  // owned by its own callback from now on
  return states().emplace(key, std::make_shared<HoldState>()).first->second;
}

[[noreturn]] void raise_released() {
  raise_exception("The runtime has been released.");
}

bool held_by(const HoldState& state, std::thread::id thread) {
  return std::find(state.holders.begin(), state.holders.end(), thread) != state.holders.end();
}

// Waits, with the GIL released, until `ready` holds for the state.
template <typename Ready>
void wait_for(HoldState& state, Ready ready) {
  py::gil_scoped_release unlocked;
  std::unique_lock<std::mutex> lock(state.mutex);
  state.changed.wait(lock, [&] { return ready(state); });
}

}  // namespace

CallHold::CallHold(py::handle self) : state_(state_of(self)) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->phase == Phase::live) {
      state_->holders.push_back(std::this_thread::get_id());
      return;
    }
  }
  raise_released();
}

CallHold::~CallHold() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& holders = state_->holders;
  auto mine = std::find(holders.rbegin(), holders.rend(), std::this_thread::get_id());
  holders.erase(std::next(mine).base());
  if (holders.empty() && state_->phase == Phase::releasing) state_->changed.notify_all();
}

void require_not_released(py::handle self) {
  auto state = find_state(self);
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->phase == Phase::live) return;
  raise_released();
}

ReleaseScope::ReleaseScope(py::handle self) : state_(state_of(self)) {
  const std::thread::id me = std::this_thread::get_id();
  while (true) {
    Phase phase;
    std::thread::id releaser;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      phase = state_->phase;
      releaser = state_->releaser;
      if (phase == Phase::live && !held_by(*state_, me)) {
        state_->phase = Phase::releasing;
        state_->releaser = me;
        owner_ = true;
      }
    }
    if (phase == Phase::released) return;
    if (phase == Phase::releasing) {
      if (releaser == me) return;  // the release in progress is this thread's own
      wait_for(*state_, [](const HoldState& s) { return s.phase != Phase::releasing; });
      continue;
    }
    if (!owner_) {
      // Waiting here for the calls to end would wait for this thread's own call.
      raise_exception(
          "The runtime is in use by this thread: it cannot be released from inside one of its "
          "own calls.");
    }
    wait_for(*state_, [](const HoldState& s) { return s.holders.empty(); });
    return;
  }
}

ReleaseScope::~ReleaseScope() {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->phase == Phase::releasing) state_->phase = Phase::live;
  state_->releaser = std::thread::id();
  state_->changed.notify_all();
}

void ReleaseScope::commit() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->phase = Phase::released;
  state_->changed.notify_all();
}

bool releasing_in_this_thread(py::handle self) {
  auto state = find_state(self);
  if (!state) return false;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->phase == Phase::releasing && state->releaser == std::this_thread::get_id();
}

}  // namespace orvo::runtime
