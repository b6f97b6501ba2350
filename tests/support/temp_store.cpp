/*
 * Members are built in declaration order: the folder, then the store file inside it, then the
 * variable naming that file. StoreFixture makes one per test and closes the store before removing
 * the folder.
 */
#include "support/temp_store.h"

namespace testutil {

TempStore::TempStore(std::string_view prefix, std::string_view fileName)
    : dir_(prefix), file_(dir_.path() / fileName), env_("TERAL_SETTINGS_STORE", file_.c_str()) {}

void StoreFixture::SetUp() {
    temp_.emplace();
    dir_ = temp_->path();
    storeFile_ = temp_->storeFile();
    store_.emplace(storeFile_);
}

void StoreFixture::TearDown() {
    store_.reset();
    temp_.reset();
}

}  // namespace testutil
