// The keychain on the desktop's Secret Service (libsecret). Items carry the attributes
// service "com.quillnook.app" and account <key>; a missing or unreachable service is an
// ordinary failure of each call, never a crash.
#pragma once

#include <memory>

#include "secure_storage/keychain_backend.h"

namespace qn {

std::shared_ptr<KeychainBackend> make_secret_service_backend();

}  // namespace qn
