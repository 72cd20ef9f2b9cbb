#include "platform/macos/macos_screencapturekit.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "platform/macos/objc_runtime.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform::macos {
namespace {

namespace rt = vistelo::apple;

// How long a grab waits for each answer of the framework; the capture's own rhythm is 66 ms.
constexpr auto kAnswerWait = std::chrono::seconds(2);

// One answer of the framework, shared by the waiting grab and the completion handler. Whoever lets go
// last frees it: a handler may still answer after the grab stopped waiting.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  rt::CGDirectDisplayID display = 0;
  std::int64_t exclude = 0;
  long own_pid = 0;
  rt::ObjcId found_display = nullptr;  // retained
  rt::ObjcId found_window = nullptr;   // retained
  rt::CGImageRef image = nullptr;      // retained
  long error_code = 0;
  std::atomic<int> refs{2};
};

void let_go(Pending* p) {
  if (p->refs.fetch_sub(1) != 1) return;
  send_void(p->found_display, "release");
  send_void(p->found_window, "release");
  if (p->image != nullptr) rt::CGImageRelease(p->image);
  delete p;
}

// Waits for the handler; false when it did not answer in time.
bool wait_for(Pending* p) {
  std::unique_lock lock(p->mutex);
  return p->answered.wait_for(lock, kAnswerWait, [p] { return p->done; });
}

void finish(Pending* p) {
  p->answered.notify_all();
  let_go(p);
}

// A block literal with one captured field, laid out as the block ABI has it.
template <typename Invoke>
struct Literal {
  void* isa;
  int flags;
  int reserved;
  Invoke invoke;
  const rt::BlockDescriptor* descriptor;
  Pending* pending;
};
using ContentInvoke = void (*)(void* block, rt::ObjcId content, rt::ObjcId error);
using ImageInvoke = void (*)(void* block, rt::CGImageRef image, rt::ObjcId error);
constexpr rt::BlockDescriptor kContentDescriptor{0, sizeof(Literal<ContentInvoke>), "v24@?0@8@16"};
constexpr rt::BlockDescriptor kImageDescriptor{0, sizeof(Literal<ImageInvoke>), "v24@?0^{CGImage=}8@16"};

// objc_msgSend through the exact type of each method.
using SendIndex = rt::ObjcId (*)(rt::ObjcId, rt::SEL, unsigned long);
using SendCount = unsigned long (*)(rt::ObjcId, rt::SEL);
using SendU32 = std::uint32_t (*)(rt::ObjcId, rt::SEL);
using SendInt = int (*)(rt::ObjcId, rt::SEL);
using SendLongAnswer = long (*)(rt::ObjcId, rt::SEL);
using SendOne = rt::ObjcId (*)(rt::ObjcId, rt::SEL, rt::ObjcId);
using SendTwo = rt::ObjcId (*)(rt::ObjcId, rt::SEL, rt::ObjcId, rt::ObjcId);
using SendThree = void (*)(rt::ObjcId, rt::SEL, rt::ObjcId, rt::ObjcId, void*);
using SendBlock = void (*)(rt::ObjcId, rt::SEL, void*);
using SendSize = void (*)(rt::ObjcId, rt::SEL, std::size_t);
using SendBool = void (*)(rt::ObjcId, rt::SEL, signed char);
using SendFourCC = void (*)(rt::ObjcId, rt::SEL, std::uint32_t);

template <typename F>
F as(void (*f)(void)) {
  return reinterpret_cast<F>(f);
}

rt::SEL sel(const char* name) { return rt::sel_registerName(name); }

long error_code(rt::ObjcId error) {
  if (error == nullptr) return 0;
  return as<SendLongAnswer>(rt::objc_msgSend)(error, sel("code"));
}

// The element of an NSArray for which `match` holds, or null.
template <typename Match>
rt::ObjcId find_in(rt::ObjcId array, Match match) {
  if (array == nullptr) return nullptr;
  const unsigned long count = as<SendCount>(rt::objc_msgSend)(array, sel("count"));
  for (unsigned long i = 0; i < count; ++i) {
    rt::ObjcId item = as<SendIndex>(rt::objc_msgSend)(array, sel("objectAtIndex:"), i);
    if (item != nullptr && match(item)) return item;
  }
  return nullptr;
}

// On the framework's queue: the display asked for, and our window to leave out, kept past the block.
void content_answered(void* block, rt::ObjcId content, rt::ObjcId error) {
  Pending* p = static_cast<Literal<ContentInvoke>*>(block)->pending;
  rt::ObjcId display = nullptr;
  rt::ObjcId window = nullptr;
  if (content != nullptr) {
    display = find_in(send(content, "displays"), [p](rt::ObjcId d) {
      return as<SendU32>(rt::objc_msgSend)(d, sel("displayID")) == p->display;
    });
    if (p->exclude > 0)
      window = find_in(send(content, "windows"), [p](rt::ObjcId w) {
        if (as<SendU32>(rt::objc_msgSend)(w, sel("windowID")) != static_cast<std::uint32_t>(p->exclude)) return false;
        rt::ObjcId app = send(w, "owningApplication");
        return app != nullptr && as<SendInt>(rt::objc_msgSend)(app, sel("processID")) == p->own_pid;
      });
  }
  {
    std::lock_guard lock(p->mutex);
    p->found_display = display != nullptr ? send(display, "retain") : nullptr;
    p->found_window = window != nullptr ? send(window, "retain") : nullptr;
    p->error_code = error_code(error);
    p->done = true;
  }
  finish(p);
}

// On the framework's queue: the image is the framework's; one reference more is ours.
void image_answered(void* block, rt::CGImageRef image, rt::ObjcId error) {
  Pending* p = static_cast<Literal<ImageInvoke>*>(block)->pending;
  {
    std::lock_guard lock(p->mutex);
    p->image = image != nullptr ? rt::CGImageRetain(image) : nullptr;
    p->error_code = error_code(error);
    p->done = true;
  }
  finish(p);
}

std::string failure(const char* what, long code) {
  return code != 0 ? std::string(what) + " (error " + std::to_string(code) + ")" : std::string(what);
}

}  // namespace

ScreenCaptureKit::ScreenCaptureKit(const char* framework_path) : framework_path_(framework_path) {}

ScreenCaptureKit::~ScreenCaptureKit() { send_void(filter_, "release"); }

bool ScreenCaptureKit::available() {
  std::call_once(load_once_, [this] {
    // Not there before macOS 12.3; the handle stays open for the process.
    if (framework_path_ != nullptr) (void)dlopen(framework_path_, RTLD_LAZY | RTLD_LOCAL);
    available_ = class_named("SCShareableContent") != nullptr && class_named("SCScreenshotManager") != nullptr &&
                 class_named("SCContentFilter") != nullptr && class_named("SCStreamConfiguration") != nullptr;
  });
  return available_;
}

rt::ObjcId ScreenCaptureKit::make_filter(rt::CGDirectDisplayID display, std::int64_t exclude, std::string& error) {
  // The display (and our overlay's window) among the shareable content.
  auto* content = new Pending;
  content->display = display;
  content->exclude = exclude;
  content->own_pid = static_cast<long>(getpid());
  Literal<ContentInvoke> content_block{rt::_NSConcreteStackBlock, rt::kBlockHasSignature, 0, &content_answered,
                                       &kContentDescriptor, content};
  as<SendBlock>(rt::objc_msgSend)(class_named("SCShareableContent"), sel("getShareableContentWithCompletionHandler:"),
                                  &content_block);
  rt::ObjcId sc_display = nullptr;
  rt::ObjcId sc_window = nullptr;
  long code = 0;
  const bool answered = wait_for(content);
  {
    std::lock_guard lock(content->mutex);
    std::swap(sc_display, content->found_display);
    std::swap(sc_window, content->found_window);
    code = content->error_code;
  }
  let_go(content);
  if (!answered) {
    error = "the shareable content did not come";
    return nullptr;
  }
  if (sc_display == nullptr) {
    send_void(sc_window, "release");
    error = failure("the display is not in the shareable content", code);
    return nullptr;
  }
  // Our overlay is left out by identity, whatever its sharing type does on newer systems.
  rt::ObjcId array_class = class_named("NSArray");
  rt::ObjcId excluded = sc_window != nullptr ? as<SendOne>(rt::objc_msgSend)(array_class, sel("arrayWithObject:"), sc_window)
                                             : send(array_class, "array");
  rt::ObjcId filter = as<SendTwo>(rt::objc_msgSend)(send(class_named("SCContentFilter"), "alloc"),
                                                   sel("initWithDisplay:excludingWindows:"), sc_display, excluded);
  send_void(sc_display, "release");
  send_void(sc_window, "release");
  if (filter == nullptr) error = "no content filter";
  return filter;
}

rt::CGImageRef ScreenCaptureKit::grab(rt::CGDirectDisplayID display, std::size_t width, std::size_t height,
                                      std::int64_t exclude, std::string& error) {
  if (!available()) {
    error = "ScreenCaptureKit is not there";
    return nullptr;
  }
  std::lock_guard grab_lock(mutex_);
  AutoreleasePool pool;
  if (filter_ == nullptr || filter_display_ != display || filter_exclude_ != exclude) {
    send_void(filter_, "release");
    filter_ = make_filter(display, exclude, error);
    filter_display_ = display;
    filter_exclude_ = exclude;
    if (filter_ == nullptr) return nullptr;
  }

  // A configuration at the frame's size.
  rt::ObjcId configuration = send(send(class_named("SCStreamConfiguration"), "alloc"), "init");
  if (configuration == nullptr) {
    error = "no stream configuration";
    return nullptr;
  }
  as<SendSize>(rt::objc_msgSend)(configuration, sel("setWidth:"), width);
  as<SendSize>(rt::objc_msgSend)(configuration, sel("setHeight:"), height);
  // The capture draws the pointer itself, as on every other path.
  as<SendBool>(rt::objc_msgSend)(configuration, sel("setShowsCursor:"), 0);
  as<SendFourCC>(rt::objc_msgSend)(configuration, sel("setPixelFormat:"), rt::kPixelFormat32BGRA);

  // One screenshot.
  auto* shot = new Pending;
  Literal<ImageInvoke> shot_block{rt::_NSConcreteStackBlock, rt::kBlockHasSignature, 0, &image_answered,
                                  &kImageDescriptor, shot};
  as<SendThree>(rt::objc_msgSend)(class_named("SCScreenshotManager"),
                                  sel("captureImageWithFilter:configuration:completionHandler:"), filter_,
                                  configuration, &shot_block);
  send_void(configuration, "release");
  rt::CGImageRef image = nullptr;
  long code = 0;
  const bool shot_answered = wait_for(shot);
  {
    std::lock_guard lock(shot->mutex);
    std::swap(image, shot->image);
    code = shot->error_code;
  }
  let_go(shot);
  if (image == nullptr) {
    error = shot_answered ? failure("no screenshot", code) : std::string("the screenshot did not come");
    // The display may be gone or changed: the next grab asks the content anew.
    send_void(filter_, "release");
    filter_ = nullptr;
  }
  return image;
}

}  // namespace vistelo::platform::macos
