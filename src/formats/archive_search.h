// Where a path that is not a file lies inside an archive, as the engine
// looks for it and as the editor must find it too: for a/b/c, the archive
// a/b (or a/b.dat, .DAT, .zip, .ZIP) holding "c", then a... holding "b/c".
// An archive that lacks the entry does not end the search.
#pragma once

#include <zzip/zzip.h>

#include <functional>
#include <string>

// The entry opened (it keeps its archive open until it is closed with
// zzip_fclose), and the archive's name in `archive`; null when no archive
// holds it. Archive names are made from `path` and opened below `root`
// ("": the current directory); `accept(name)` says whether a name may be
// opened at all (a regular file, one inside the production).
ZZIP_FILE *archive_find(const std::string &path, const std::string &root,
                        const std::function<bool(const std::string &name)> &accept, std::string *archive = nullptr);
