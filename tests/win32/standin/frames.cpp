// The page's iframes. "The Destroyed event is raised when the iframe
// corresponding to this CoreWebView2Frame object is removed or the document
// containing that iframe is destroyed"; IsDestroyed "returns true during the
// Destroyed event", and a destroyed frame's methods fail (WebView2.idl,
// ICoreWebView2Frame).
#include "standin.hpp"

namespace standin {
namespace {

struct FrameState : Frame {
  bool destroyed = false;
};

HRESULT frame_name(FrameState* self, LPWSTR* name) {
  if (self->closed) return closed_state();
  return give_text(self->frame_name, name);
}
HRESULT frame_destroyed(FrameState* self, BOOL* destroyed) { return give_value(self->destroyed ? TRUE : FALSE, destroyed); }
HRESULT frame_id(FrameState* self, UINT32* id) {
  if (self->closed) return closed_state();
  return give_value(self->id, id);
}

const Interface FRAME_INTERFACES[] = {
    STANDIN_INTERFACE(ICoreWebView2Frame),  STANDIN_INTERFACE(ICoreWebView2Frame2),
    STANDIN_INTERFACE(ICoreWebView2Frame3), STANDIN_INTERFACE(ICoreWebView2Frame4),
    STANDIN_INTERFACE(ICoreWebView2Frame5), STANDIN_INTERFACE(ICoreWebView2Frame6),
    STANDIN_INTERFACE(ICoreWebView2Frame7)};

const ICoreWebView2Frame7Vtbl* frame_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2Frame7Vtbl>();
    set(table.get_Name, &frame_name);
    set(table.IsDestroyed, &frame_destroyed);
    set(table.get_FrameId, &frame_id);
    STANDIN_EVENT(table, NameChanged)
    STANDIN_EVENT(table, Destroyed)
    STANDIN_EVENT(table, NavigationStarting)
    STANDIN_EVENT(table, ContentLoading)
    STANDIN_EVENT(table, NavigationCompleted)
    STANDIN_EVENT(table, DOMContentLoaded)
    STANDIN_EVENT(table, WebMessageReceived)
    STANDIN_EVENT(table, PermissionRequested)
    STANDIN_EVENT(table, ScreenCaptureStarting)
    STANDIN_EVENT(table, FrameCreated)
    return table;
  }();
  return &table;
}

FrameState& state_of(Frame& frame) { return static_cast<FrameState&>(frame); }

}  // namespace

Frame* make_frame(const std::string& name, bool destroyed) {
  auto* frame = make<FrameState>(frame_vtable(), name, FRAME_INTERFACES);
  frame->event_prefix = name + ".";
  frame->frame_name = wide(name);
  frame->id = static_cast<UINT32>(runtime().frames.size() + 1);
  frame->destroyed = destroyed;
  frame->closed = destroyed;
  runtime().frames.push_back(frame);
  return frame;
}

Frame* find_frame(std::string_view name) {
  for (Frame* frame : runtime().frames) {
    if (frame->name == name && !state_of(*frame).destroyed) return frame;
  }
  return nullptr;
}

bool frame_known(std::string_view name) { return find_frame(name) != nullptr; }

// Handlers may remove themselves while Destroyed runs; what is left after it
// the runtime lets go of.
void destroy_frame(Frame& frame, bool quietly) {
  FrameState& state = state_of(frame);
  if (state.destroyed) return;
  state.destroyed = true;
  record({"frame-destroyed", frame.name, quietly ? "quietly" : "told"});
  if (!quietly) raise<ICoreWebView2FrameDestroyedEventHandler>(frame, "Destroyed", nullptr);
  frame.closed = true;
  drop_subscriptions(frame);
}

void destroy_all_frames(bool quietly) {
  for (Frame* frame : runtime().frames) destroy_frame(*frame, quietly);
}

}  // namespace standin
