// One look at many paths for the page, which keeps what each track's files were when it last
// saw them and asks again only where something may have changed. Every path goes through the
// gate in one look_each, on the blocking pool: the folders they share are walked once and the
// shares on their ways asked all at once, each within the bound; the files found are opened
// within the same bound.

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "corvantis/audio_core/response_payloads.hpp"
#include "corvantis/desktop/file_kind.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_session.hpp"
#include "corvantis/desktop/open_checks.hpp"
#include "corvantis/desktop/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

using audio_core::PathKind;
using audio_core::PathLook;

void set_reason(PathLook& out, PathKind kind, std::string text, ErrorKind error_kind) {
  out.kind = kind;
  out.error = std::move(text);
  out.error_kind = error_kind;
}

void set_missing(PathLook& out) {
  set_reason(out, PathKind::Missing, std::string(kSourceMissingText), ErrorKind::SourceMissing);
}

void set_not_answering(PathLook& out) {
  out.size_bytes.reset();
  out.modified_timestamp_utc.reset();
  set_reason(out, PathKind::NotAnswering, share_silent_error(out.path).to_string(),
             ErrorKind::SourceUnreadable);
}

void set_unreadable(PathLook& out, int error) {
  set_reason(out, PathKind::Unreadable, unreadable_file_error(out.path, error).to_string(),
             ErrorKind::SourceUnreadable);
}

// A regular file the look found: a file only when it may be opened for reading (a source
// whose permission came back has the same size and time as before).
void set_regular_file(PathLook& out, const OpenCheck& opened) {
  switch (opened.kind) {
    case OpenCheck::Kind::NotAsked:
    case OpenCheck::Kind::Opened:
      out.kind = PathKind::File;
      break;
    case OpenCheck::Kind::Refused:
      if (opened.error == ENOENT || opened.error == ENOTDIR) {
        out.size_bytes.reset();  // gone since the look
        out.modified_timestamp_utc.reset();
        set_missing(out);
      } else {
        set_unreadable(out, opened.error);
      }
      break;
    case OpenCheck::Kind::Unanswered:
      set_not_answering(out);
      break;
  }
}

PathLook path_look(const std::string& path, const FileLook& look, const OpenCheck& opened) {
  PathLook out;
  out.path = path;
  switch (look.kind) {
    case FileLook::Kind::Found:
      out.size_bytes = look.state.size_bytes;
      out.modified_timestamp_utc = look.modified_seconds();
      out.kind = look.folder ? PathKind::Folder : PathKind::Other;
      if (look.regular_file) set_regular_file(out, opened);
      break;
    case FileLook::Kind::Missing:
      set_missing(out);
      break;
    case FileLook::Kind::Unreadable:
      set_unreadable(out, look.error ? look.error.value() : EIO);
      break;
    case FileLook::Kind::Unanswered:
      set_not_answering(out);
      break;
  }
  return out;
}

}  // namespace

std::vector<PathLook> look_at_paths_body(const std::vector<std::string>& paths,
                                         const FileLooks& looks) {
  const std::vector<FileLook> found = looks.look_each(paths);
  const std::vector<OpenCheck> opened = check_opens(found);
  std::vector<PathLook> answers;
  answers.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    answers.push_back(path_look(paths[i], found[i], opened[i]));
  return answers;
}

void look_at_paths(Call& call) {
  CORVANTIS_READ(paths, ArgReader(call).texts("paths"));
  reply_from_pool(call, [paths = std::move(*paths)] {
    return Reply(audio_core::path_looks_to_json(look_at_paths_body(paths, FileLooks())));
  });
}

}  // namespace corvantis::desktop::commands
