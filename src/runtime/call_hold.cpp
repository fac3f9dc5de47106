#include "call_hold.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pyops.h"

namespace orvo::runtime {

// `holders` and the changes of `phase` belong to threads holding the GIL. A release waits without
// the GIL, on `changed` under `mutex`, for `calls` to reach zero or `phase` to change; whoever
// brings that about locks `mutex` before notifying, so no wake-up is lost. Lock order: the GIL,
// then `mutex`.
struct HoldState {
  enum class Phase { live, releasing, released };

  std::atomic<int> calls{0};
  std::atomic<Phase> phase{Phase::live};
  std::vector<std::thread::id> holders;  // one entry per call in progress
  std::thread::id releaser;
  std::mutex mutex;
  std::condition_variable changed;

  void notify() {
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  }
};

namespace {

using Phase = HoldState::Phase;

// The state of each object that has been held or released, by address; guarded by the GIL. A weak
// reference to the object takes its entry away when the object dies, so a new object at the same
// address starts live. The last object looked up is remembered: calls come in runs on one object.
struct States {
  std::unordered_map<PyObject*, std::unique_ptr<HoldState>> by_object;
  PyObject* last_object = nullptr;
  HoldState* last_state = nullptr;
};

States& states() {
  static auto* all = new States();
  return *all;
}

HoldState* find_state(py::handle self) {
  States& all = states();
  if (all.last_object == self.ptr()) return all.last_state;
  auto found = all.by_object.find(self.ptr());
  if (found == all.by_object.end()) return nullptr;
  all.last_object = self.ptr();
  all.last_state = found->second.get();
  return all.last_state;
}

// The object's state, made on first use. An object that cannot be weakly referenced has none: its
// life cannot be followed, so its address cannot be a key. Such an object cannot be released
// either (release needs the state), so its calls have nothing to wait for.
HoldState* state_of(py::handle self) {
  if (HoldState* state = find_state(self)) return state;
  PyObject* key = self.ptr();
  py::cpp_function forget([key](py::handle reference) {
    States& all = states();
    if (all.last_object == key) all.last_object = nullptr;
    all.by_object.erase(key);
    reference.dec_ref();
  });
  PyObject* reference = PyWeakref_NewRef(key, forget.ptr());
  if (!reference) return nullptr;  // the interpreter's TypeError is pending
  // The reference is owned by its own callback from now on.
  return states().by_object.emplace(key, std::make_unique<HoldState>()).first->second.get();
}

[[noreturn]] void raise_released() {
  raise_exception("The runtime has been released.");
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
  if (!state_) {
    PyErr_Clear();
    return;
  }
  if (state_->phase.load() != Phase::live) raise_released();
  state_->calls.fetch_add(1);
  state_->holders.push_back(std::this_thread::get_id());
}

CallHold::~CallHold() {
  if (!state_) return;
  auto& holders = state_->holders;
  auto mine = std::find(holders.rbegin(), holders.rend(), std::this_thread::get_id());
  holders.erase(std::next(mine).base());
  if (state_->calls.fetch_sub(1) == 1 && state_->phase.load() == Phase::releasing) {
    state_->notify();
  }
}

void require_not_released(py::handle self) {
  const HoldState* state = find_state(self);
  if (state && state->phase.load() != Phase::live) raise_released();
}

ReleaseScope::ReleaseScope(py::handle self) : state_(state_of(self)) {
  if (!state_) throw py::error_already_set();
  const std::thread::id me = std::this_thread::get_id();
  while (true) {
    const Phase phase = state_->phase.load();
    if (phase == Phase::released) return;
    if (phase == Phase::releasing) {
      if (state_->releaser == me) return;  // the release in progress is this thread's own
      wait_for(*state_, [](const HoldState& s) { return s.phase.load() != Phase::releasing; });
      continue;
    }
    const auto& holders = state_->holders;
    if (std::find(holders.begin(), holders.end(), me) != holders.end()) {
      // Waiting here for the calls to end would wait for this thread's own call.
      raise_exception(
          "The runtime is in use by this thread: it cannot be released from inside one of its "
          "own calls.");
    }
    state_->releaser = me;
    state_->phase.store(Phase::releasing);
    owner_ = true;
    wait_for(*state_, [](const HoldState& s) { return s.calls.load() == 0; });
    return;
  }
}

ReleaseScope::~ReleaseScope() {
  if (!owner_) return;
  Phase releasing = Phase::releasing;
  state_->phase.compare_exchange_strong(releasing, Phase::live);
  state_->releaser = std::thread::id();
  state_->notify();
}

void ReleaseScope::commit() {
  state_->phase.store(Phase::released);
  state_->notify();
}

bool releasing_in_this_thread(py::handle self) {
  const HoldState* state = find_state(self);
  return state && state->phase.load() == Phase::releasing &&
         state->releaser == std::this_thread::get_id();
}

}  // namespace orvo::runtime
