// The launcher as ossaria.exe runs it, the core and the Win32 window and
// loop included, but with a view that shows nothing: the window stays up
// under Wine, where WebView2 cannot run, so that tests can look at it.
#include <iostream>
#include <memory>

#include "core/startup.hpp"

namespace {

class BlankView final : public ossaria::BrowserView {
 public:
  bool show_html(std::string_view) override { return true; }
  bool open_address(std::string_view) override { return true; }
  bool reload() override { return true; }
  void show_notice(std::string_view) override {}
  void replace_busy_page() override {}
  void end_service_workers() override {}
  bool remake() override { return false; }
};

class BlankViewLoop final : public ossaria::EventLoop {
 public:
  explicit BlankViewLoop(std::unique_ptr<ossaria::EventLoop> loop) : loop_(std::move(loop)) {}
  std::string_view engine_name() const override { return loop_->engine_name(); }
  std::string_view page_post_function() const override { return loop_->page_post_function(); }
  std::unique_ptr<ossaria::EventProxy> create_proxy() override { return loop_->create_proxy(); }
  std::unique_ptr<ossaria::LoopTimer> create_timer() override { return loop_->create_timer(); }
  ossaria::Created<ossaria::Window> create_window(const ossaria::WindowSettings& settings) override {
    return loop_->create_window(settings);
  }
  ossaria::Created<ossaria::BrowserView> create_view(ossaria::Window&, ossaria::ViewSettings) override {
    return {std::make_unique<BlankView>(), {}};
  }
  int run(std::unique_ptr<ossaria::LoopHandler> handler) override { return loop_->run(std::move(handler)); }

 private:
  std::unique_ptr<ossaria::EventLoop> loop_;
};

}  // namespace

int wmain() {
  return ossaria::run_launcher(
      ossaria::process_environment,
      [] { return std::make_unique<BlankViewLoop>(ossaria::create_event_loop()); }, std::cerr);
}
