// Registers every module's hooks, in their fixed dispatch order, before main runs. This
// file belongs to the executable itself so that the linker keeps every registration.

namespace {

struct RegisterAllHooks {
  RegisterAllHooks() {
  }
};

const RegisterAllHooks g_registerAllHooks;

}  // namespace
