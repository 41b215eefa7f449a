#pragma once
// The custom dictionary's kept sync state, as far as the account needs it: a sign-in and a
// sign-out forget it, so that the next request syncs the vocabulary for the new account.

namespace tavrin::tavrin::dictionary {

// Deletes "tavrin-dictionary.json"; a missing file is no failure, another one is logged.
void forget_sync_state();

}  // namespace tavrin::tavrin::dictionary
