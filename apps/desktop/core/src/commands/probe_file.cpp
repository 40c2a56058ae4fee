// The probe of one file for the page. Independent of the shared state: it runs during a
// job session, after a cancel and while the application shuts down. A file behind a share
// that does not answer fails within the shares' bound, without a look that would wait on it.

#include <memory>
#include <string>
#include <utility>

#include "commands/commands.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/refused_names.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {

Reply probe_file_body(const std::string& path, MediaAccess* media) {
  const FileLooks looks;
  const FileLook look = looks.look(path);
  if (look.kind == FileLook::Kind::Unanswered) {
    return error_reply(share_silent_error(path).to_string(), ErrorKind::SourceUnreadable);
  }
  auto source = probe_source_file(look, path);
  if (!source) {
    // A name that is not valid UTF-8 came back as its display text (a retry of its import).
    if (auto refused = refused_name_reason(path, looks)) {
      return error_reply(std::move(*refused), ErrorKind::NameNotUtf8);
    }
    return error_reply(source.error().to_string(), source_read_failure_kind(source.error(), path));
  }
  auto written = json_reply(audio_core::source_file_to_json(*source));
  // The mixer may play what the library was shown.
  if (written && media != nullptr) media->allow(source->path.string());
  return written;
}

void probe_file(Call& call) {
  CORVANTIS_READ(path, ArgReader(call).text("path"));
  reply_from_pool(call, [path = std::move(*path), media = call.backend.platform.media] {
    return probe_file_body(path, media.get());
  });
}

}  // namespace corvantis::desktop::commands
