// The search for a file inside the archives of a production.
#include "formats/archive_search.h"

namespace {

// Tried in order after a leading part of the path taken as an archive name.
const char *const SUFFIXES[] = {"", ".dat", ".DAT", ".zip", ".ZIP"};
zzip_strings_t exact_name[] = {"", nullptr};

} // namespace

ZZIP_FILE *archive_find(const std::string &path, const std::string &root,
                        const std::function<bool(const std::string &name)> &accept, std::string *archive)
{
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
        const std::string prefix = path.substr(0, cut), entry = path.substr(cut + 1);
        for (const char *suffix : SUFFIXES) {
            const std::string name = prefix + suffix;
            if (!accept(name))
                continue;
            const std::string file = root.empty() ? name : root + "/" + name;
            zzip_error_t err;
            ZZIP_DIR *dir = zzip_dir_open_ext_io(file.c_str(), &err, exact_name, nullptr);
            if (!dir)
                continue;
            ZZIP_FILE *f = zzip_file_open(dir, entry.c_str(), 0);
            zzip_dir_close(dir);   // an open entry keeps its archive
            if (f) {
                if (archive)
                    *archive = name;
                return f;
            }
        }
    }
    return nullptr;
}
