// Stands for the interpreter library in the Windows launcher's tests: the
// test host cannot start unless the launcher has put it beside the host.
extern "C" __declspec(dllexport) const char* kyx_test_lib_greeting() { return "kyx-test-lib"; }
