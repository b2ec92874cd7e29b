#include "host/file_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace host {
namespace {

PathKind statProbe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

class Search {
 public:
  Search(std::string_view name, const PathProbe& probe) : name_(name), probe_(probe) {
    for (std::size_t i = 0; i < name.size(); ++i)
      if (name[i] == '\\') choices_.push_back(i);
    if (choices_.size() > kMaxBackslashChoices)
      choices_.erase(choices_.begin(), choices_.end() - kMaxBackslashChoices);
  }

  std::string run() {
    if (name_.empty() || look(std::string(name_)) != PathKind::Missing || choices_.empty())
      return std::string(name_);
    std::string out;
    if (walk(0, 0, out, true)) return out;
    std::string fallback(name_);
    std::replace(fallback.begin(), fallback.end(), '\\', '/');
    return fallback;
  }

 private:
  PathKind look(const std::string& path) {
    if (probes_ >= kMaxProbes) return PathKind::Missing;
    ++probes_;
    return probe_(path.empty() ? std::string("/") : path);
  }
  bool isFolder(const std::string& path) { return look(path) == PathKind::Folder; }

  // `out` reads name_[0, from); extends it through choice `k` and on to the end of the name.
  // True once it names something that exists; otherwise `out` is left as it came.
  bool walk(std::size_t k, std::size_t from, std::string& out, bool literalSoFar) {
    if (probes_ >= kMaxProbes) return false;
    const std::size_t base = out.size();
    const std::size_t to = k < choices_.size() ? choices_[k] : name_.size();
    const std::string_view segment = name_.substr(from, to - from);
    out += segment;
    // Whatever lies before the segment's last '/' has to be a folder.
    if (const auto slash = segment.rfind('/'); slash != std::string_view::npos &&
                                               base + slash > 0 &&
                                               !isFolder(out.substr(0, base + slash + 1))) {
      out.resize(base);
      return false;
    }
    if (k == choices_.size()) {
      // The reading with every backslash part of a name was tried first.
      if (!literalSoFar && look(out) != PathKind::Missing) return true;
      out.resize(base);
      return false;
    }
    const std::size_t mark = out.size();
    // Part of a name.
    out += '\\';
    if (walk(k + 1, to + 1, out, literalSoFar)) return true;
    // The end of a folder's name, and a separator after it.
    if (isFolder(out)) {
      out += '/';
      if (walk(k + 1, to + 1, out, false)) return true;
    }
    out.resize(mark);
    // A separator.
    if (isFolder(out)) {
      if (out.empty() || out.back() != '/') out += '/';
      if (walk(k + 1, to + 1, out, false)) return true;
    }
    out.resize(base);
    return false;
  }

  std::string_view name_;
  const PathProbe& probe_;
  std::vector<std::size_t> choices_;
  int probes_ = 0;
};

}  // namespace

std::string resolveFileName(std::string_view name, const PathProbe& probe) {
  return Search(name, probe).run();
}

std::string resolveFileName(std::string_view name) { return resolveFileName(name, statProbe); }

}  // namespace host
