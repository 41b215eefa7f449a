#include "kivra/memo/cache.hpp"

namespace kivra::memo::snapshot {

namespace {
thread_local std::uint32_t open_scopes = 0;
}

Scope::Scope() { ++open_scopes; }
Scope::~Scope() { --open_scopes; }
Scope enter() { return Scope(); }
std::uint32_t depth() { return open_scopes; }

}  // namespace kivra::memo::snapshot
