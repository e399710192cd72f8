// Moving and removing one entry of a folder that is already open, so that a
// folder judged on its descriptor is emptied through that very descriptor:
// a volume mounted over the folder's path afterwards is never reached.
// Internal to the core: callers use core/fs.hpp.
#pragma once

#include <functional>
#include <string>

#include "core/fs_walk.hpp"

namespace palvo_core::fs::detail {

// remove_entry of the entry `name` of the open folder `folder` (not taken
// over), whose path `p` names it in failures; `took` is set when anything of
// it went.
Result<void> remove_entry_at(int folder, const std::string& name, const path& p, bool& took,
                             const CancelToken* cancel = nullptr);

// move_by_copy of the entry `name` of the open folder `folder` (not taken
// over), whose path is `p`. A source that lies on a volume mounted read-only
// is refused before anything is copied; a source of which nothing could be
// removed after its whole copy has the copy removed again and fails with why
// it stayed (the copy stays, named by `source_left`, only when it cannot be
// removed).
Result<Moved> move_by_copy_at(int folder, const std::string& name, const path& p,
                              const path& target, const CancelToken* cancel,
                              const std::function<Result<void>()>& copied = {});

// trash_move of the entry `name` of the open folder `folder` (not taken over),
// whose path is `p`.
Result<Moved> trash_move_at(int folder, const std::string& name, const path& p,
                            const TrashRoots& roots, const CancelToken& cancel,
                            const TellTarget& told = {});

// The copy of a move across volumes made beside its place, under a name of
// its own: the entry `name` of the open folder `folder` (path `p`) copied
// whole, as copy_tree copies, to the new entry `temp` of the open folder
// `to_dir` (path `to`), telling `made` after each entry it makes. Refused as
// move_by_copy_at refuses, before anything is copied (a destination inside
// the source, a source on a volume mounted read-only); a copy that fails
// removes what it made. Blocks.
Result<void> copy_beside_at(int folder, const std::string& name, const path& p, int to_dir,
                            const std::string& temp, const path& to,
                            const std::function<void()>& made);

}  // namespace palvo_core::fs::detail
