// Top-level requests refused before they are sent. WebKitGTK's navigation
// decision cannot tell a top-level navigation from a frame's (the
// PolicyDecisionType NAVIGATION_ACTION page: "in either the main frame or a
// subframe"; WebKitNavigationAction has no frame in 2.50, and the web
// process extension's WebKitWebPage::send-request names no frame either).
// WebKit's content rule lists can: a trigger's "load-context": ["top-frame"]
// with "resource-type": ["document"] matches only the top-level document,
// and a matching "block" rule stops the request in the web process before
// it is sent, redirects included (WebKitUserContentFilterStore, in Apple's
// "Creating a content blocker" format).
//
// The store's files are trusted as found: WebKit maps a stored list and
// runs its bytecode after checking only the header's version and sizes
// (APIContentRuleListStore.cpp, lookupContentRuleListFile), so a damaged
// file could admit other origins, and a fifo in its place held the start.
// So no list is ever read back: each one is compiled into a folder of its
// own in the system's temporary folder and the folder is removed as soon
// as the list is in memory. Compiling these few rules costs the first
// request no measurable time (bench/RESULTS.md, "The top-level rule list").
#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/gtk/gtk_guards.hpp"

namespace ossaria::gtk {
namespace {

constexpr const char* FILTER_ID = "top-level";
// In g_get_tmp_dir(): WebKit 2.50 writes a list to a temporary file there
// and then moves it into the store, and leaves that file behind when the
// move fails (compiledToFile in APIContentRuleListStore.cpp deletes it on
// no failure path), as it did for every start whose data folder could not
// hold the store. A store in the same temporary folder takes the move as a
// rename. This placing can go once the WebKit in use makes its temporary
// file in the store's own folder, as WebKit's main branch does.
constexpr const char* STORE_TEMPLATE = "ossaria-rules-XXXXXX";
// WebCore's "blocked by a content blocker" error; WebKitGTK reports it in
// WEBKIT_POLICY_ERROR with this code (API::Error::Policy::
// FrameLoadBlockedByContentBlocker in WebKit's Source/WebKit/Shared/API/
// APIError.h), which its public WebKitPolicyError enum, ending at 103 in
// 2.50, does not name. Can go once WebKitError.h names it.
constexpr int CONTENT_BLOCKED = 104;

// The URL filters are regular expressions of the content blocker's subset:
// every character but letters and digits is escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += "\\\\";  // a backslash, itself escaped for JSON
    out += c;
  }
  return out;
}

// Built by appending, piece by piece: "literal" + std::string trips a false
// -Wrestrict in GCC 12's libstdc++ at -O2 and above (GCC bug 105329).
std::string rule(std::string_view url_filter, std::string_view action) {
  std::string text = R"({"trigger":{"url-filter":")";
  text += url_filter;
  text += R"(","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":")";
  text += action;
  text += R"("}})";
  return text;
}

}  // namespace

std::string top_level_rules(const std::optional<std::string>& origin) {
  std::string rules = "[";
  rules += rule("^https?://", "block");
  const auto scheme_end = origin ? origin->find("://") : std::string::npos;
  if (scheme_end != std::string::npos) {
    const std::string scheme = escaped(origin->substr(0, scheme_end + 3));
    const std::string host = escaped(origin->substr(scheme_end + 3));
    // The origin itself, and with user information before the host, which
    // an origin does not include.
    for (const std::string_view user : {"", "[^/?#]*@"}) {
      std::string filter = "^";
      filter += scheme;
      filter += user;
      filter += host;
      filter += "[/?#]";
      rules += ",";
      rules += rule(filter, "ignore-previous-rules");
    }
  }
  rules += "]";
  return rules;
}

struct TopLevelFilter::State {
  WebKitUserContentManager* content = nullptr;
  // What the installed rules admit; unset before the first rules.
  std::optional<std::optional<std::string>> installed;
  std::optional<std::string> wanted;
  // What the compilation under way admits, while there is one.
  std::optional<std::optional<std::string>> compiling;
  std::function<void()> then;
  Outcome outcome;
  std::weak_ptr<State> self;

  ~State() { g_object_unref(content); }
};

// One compilation: a store on a fresh folder, gone with it.
struct TopLevelFilter::Compilation {
  std::shared_ptr<State> state;
  std::string failure;
  std::filesystem::path folder;
  WebKitUserContentFilterStore* store = nullptr;

  ~Compilation() {
    if (store != nullptr) g_object_unref(store);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

// Lists that earlier versions kept in the data folder are never read; their
// folder goes (a link there is removed, not followed).
TopLevelFilter::TopLevelFilter(WebKitUserContentManager* content, const std::filesystem::path& old_store_folder,
                               Outcome outcome)
    : state_(std::make_shared<State>()) {
  state_->self = state_;
  state_->outcome = std::move(outcome);
  state_->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  std::error_code ignored;
  std::filesystem::remove_all(old_store_folder, ignored);
}

// A compilation still running keeps the state alive through its own share
// and then runs nothing.
TopLevelFilter::~TopLevelFilter() {
  state_->then = nullptr;
  state_->outcome = nullptr;
}

void TopLevelFilter::admit(const std::optional<std::string>& origin, std::function<void()> then) {
  state_->wanted = origin;
  if (state_->installed == origin && !state_->compiling) {
    state_->then = nullptr;
    then();
    return;
  }
  state_->then = std::move(then);
  if (!state_->compiling) compile(state_);
}

void TopLevelFilter::drop_waiting() { state_->then = nullptr; }

bool TopLevelFilter::refused(const GError* error) {
  return error != nullptr && g_error_matches(error, WEBKIT_POLICY_ERROR, CONTENT_BLOCKED);
}

void TopLevelFilter::compile(const std::shared_ptr<State>& state) {
  state->compiling = state->wanted;
  auto compilation = std::make_unique<Compilation>();
  compilation->state = state;
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp(STORE_TEMPLATE, &error);
  if (folder == nullptr) {
    // No temporary folder: no rules, told as the engine would tell it, from
    // the main loop.
    compilation->failure = error->message;
    g_error_free(error);
    g_idle_add_full(G_PRIORITY_DEFAULT, on_no_store, compilation.release(), nullptr);
    return;
  }
  compilation->folder = folder;
  g_free(folder);
  compilation->store = webkit_user_content_filter_store_new(compilation->folder.c_str());
  const std::string rules = top_level_rules(*state->compiling);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = compilation->store;
  webkit_user_content_filter_store_save(store, FILTER_ID, source, nullptr, on_saved, compilation.release());
  g_bytes_unref(source);
}

gboolean TopLevelFilter::on_no_store(gpointer data) {
  const std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
  install(*compilation->state, nullptr, compilation->failure);
  return G_SOURCE_REMOVE;
}

// The list is in memory once saved (WebKit copies it into shared memory for
// the web processes), so its folder goes at once, with the compilation.
void TopLevelFilter::on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  std::optional<std::string> missing;
  if (filter == nullptr) missing = error != nullptr ? error->message : "no rule list";
  g_clear_error(&error);
  const std::shared_ptr<State> state = compilation->state;
  compilation.reset();
  install(*state, filter, missing);
}

// Rules that cannot be made (no temporary folder) leave none at all: the
// old ones would refuse the new server. The view is told either way.
void TopLevelFilter::install(State& state, WebKitUserContentFilter* filter, const std::optional<std::string>& missing) {
  webkit_user_content_manager_remove_all_filters(state.content);
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(state.content, filter);
    webkit_user_content_filter_unref(filter);
  }
  if (state.outcome) state.outcome(filter != nullptr ? std::nullopt : missing);
  state.installed = *state.compiling;
  state.compiling.reset();
  // Asked for another origin meanwhile: the rules for the latest first.
  if (state.installed != state.wanted) {
    // A share of the state lives in the view; the next step takes its own.
    compile(state.self.lock());
    return;
  }
  if (auto then = std::move(state.then)) {
    state.then = nullptr;
    then();
  }
}

}  // namespace ossaria::gtk
