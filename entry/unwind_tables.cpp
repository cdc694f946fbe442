// How the static program finds the unwind tables of a thrown exception.
//
// The start-up code of a static executable registers its frame tables with
// the unwinder, which then sorts every entry of them at the first throw, the
// C++ and C libraries' included: a run that fails would spend more on that
// sort than on anything else it does. Linked with --eh-frame-hdr, the
// program carries the tables' sorted search index instead, and the unwinder
// finds it through the program headers as it does for any shared object; the
// registration is then only in the way. The linker sends the start-up code's
// calls here (--wrap=__register_frame_info, --wrap=__deregister_frame_info),
// and they do nothing.

extern "C" {

void __wrap___register_frame_info(const void* /*begin*/, void* /*object*/) {}

void* __wrap___deregister_frame_info(const void* /*begin*/) { return nullptr; }

}
