// GLib's D-Bus worker and PipeWire's loop thread are not built for ThreadSanitizer, which then
// reports their own slice allocator and queues as races; ours are checked. Linked into every
// program here that talks to them.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\nrace:libgio-2.0.so.0\nrace:libgobject-2.0.so.0\nrace:libpipewire-0.3.so.0\n"
         "race:libspa-support.so\nmutex:libglib-2.0.so.0\nmutex:libpipewire-0.3.so.0\n";
}
