// One COM object for every single-method handler interface of WebView2,
// completions and events alike: it counts its references, answers
// QueryInterface for IUnknown and its one interface, and calls a C++
// callable from Invoke. Invoke's parameters are read off the interface's
// own Invoke, so one template serves them all.
//
// No C++ exception leaves Invoke: the runtime that called it is not C++.
// An exception goes to the handler's second callable instead, which must
// not throw itself.
#pragma once

#include <atomic>
#include <exception>
#include <type_traits>
#include <utility>

#include "platform/win32/com.hpp"

namespace ossaria::win32 {

template <typename Interface, typename Function, typename OnException,
          typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename Function, typename OnException, typename... Arguments>
class ComHandler<Interface, Function, OnException, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public Interface {
  static_assert(std::is_invocable_v<Function&, Arguments...>, "the callable must take the handler's arguments");
  static_assert(std::is_nothrow_invocable_v<OnException&, const char*>,
                "what handles a handler's exception must not throw one itself");

 public:
  ComHandler(const IID& iid, Function function, OnException on_exception)
      : iid_(iid), function_(std::move(function)), on_exception_(std::move(on_exception)) {}
  ComHandler(const ComHandler&) = delete;
  ComHandler& operator=(const ComHandler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    // A callable may drop its own subscription, and with it the runtime's
    // reference; this one keeps the object until the call is over.
    AddRef();
    HRESULT result = S_OK;
    try {
      function_(arguments...);
    } catch (const std::exception& error) {
      on_exception_(error.what());
      result = E_UNEXPECTED;
    } catch (...) {
      on_exception_("an exception of unknown type");
      result = E_UNEXPECTED;
    }
    Release();
    return result;
  }

 private:
  // Only Release ends it.
  ~ComHandler() = default;

  std::atomic<ULONG> references_{1};
  const IID iid_;
  Function function_;
  OnException on_exception_;
};

// A new handler, with its first reference held by the result.
template <typename Interface, typename Function, typename OnException>
ComPtr<Interface> make_handler(const IID& iid, Function function, OnException on_exception) {
  return ComPtr<Interface>::adopt(
      new ComHandler<Interface, Function, OnException>(iid, std::move(function), std::move(on_exception)));
}

}  // namespace ossaria::win32
