// Plans for many tracks in one call, at the same settings as the plan command: a settings change
// over a whole library is one request instead of one per track. The plans are made on the
// blocking pool, their destinations looked at through the gate in one look_each, and the
// answers go to the page in pieces over its channel, in the tracks' order, before the reply.

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "commands/commands.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/destination_looks.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/plan.hpp"
#include "corvantis/desktop/probe.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop::commands {
namespace {

// How many answers one channel message carries: a piece the page reads well within a frame.
constexpr std::size_t kPieceAnswers = 200;

// One track to plan: what the plan command takes besides the settings.
struct PlanRequest {
  audio_core::SourceFile source;
  audio_core::AnalysisResult analysis;
};

audio_core::JsonResult<PlanRequest> read_plan_request(const audio_core::JsonValue& value) {
  using Presence = audio_core::JsonField::Presence;
  PlanRequest request;
  const audio_core::JsonField fields[] = {
      {"sourceFile", Presence::Required,
       audio_core::read_into(request.source, audio_core::read_source_file)},
      {"analysis", Presence::Required,
       audio_core::read_into(request.analysis, audio_core::read_analysis_result)},
  };
  if (auto read = audio_core::read_record(value, "PlanRequest", fields); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return request;
}

audio_core::JsonResult<std::vector<PlanRequest>> read_plan_requests(
    const audio_core::JsonValue& value) {
  return audio_core::read_list<PlanRequest>(value, read_plan_request);
}

// One answer: {"plan": the plan as the plan command answers it, "error": null}, or the plan
// null and the text the plan command would have failed with.
void append_answer(std::string& out, tl::expected<audio_core::ProcessingPlan, std::string> plan,
                   bool destination_exists) {
  if (plan) {
    auto written = plan_json(std::move(*plan), destination_exists);
    if (written) {
      out += R"({"plan":)" + *written + R"(,"error":null})";
      return;
    }
    plan = tl::make_unexpected(std::move(written.error().message));
  }
  out += R"({"plan":null,"error":)";
  audio_core::write_json_string(out, plan.error());
  out += '}';
}

// Plans every track, looks at the destinations and sends the answers in pieces
// {"offset": the first track's position, "answers": [...]}; stops when the page is gone.
// Answers how many tracks were answered.
Reply plans_body(std::vector<PlanRequest> requests, const PlanSettings& settings,
                 Channel& channel) {
  std::vector<tl::expected<audio_core::ProcessingPlan, std::string>> plans;
  plans.reserve(requests.size());
  std::vector<std::string> destinations;
  for (const PlanRequest& request : requests) {
    plans.push_back(plan_track(request.source, request.analysis, settings));
    if (plans.back()) destinations.push_back(plans.back()->destination_path);
  }
  const std::vector<Destination> taken = destinations_taken(destinations, FileLooks());
  std::size_t next_destination = 0;
  std::size_t sent = 0;
  std::string piece;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    piece += piece.empty() ? R"({"offset":)" + std::to_string(i) + R"(,"answers":[)" : ",";
    const Destination destination = plans[i] ? taken[next_destination++] : Destination::Free;
    if (destination == Destination::Unanswered) {
      // As the plan command answers it: the share's silence instead of the plan.
      plans[i] = tl::make_unexpected(share_silent_error(plans[i]->destination_path).to_string());
    }
    append_answer(piece, std::move(plans[i]), destination == Destination::Taken);
    if ((i + 1) % kPieceAnswers != 0 && i + 1 != plans.size()) continue;
    piece += "]}";
    if (!channel.send(std::exchange(piece, {}))) break;
    sent = i + 1;
  }
  return std::to_string(sent);
}

}  // namespace

void generate_processing_plans(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(requests, args.value<std::vector<PlanRequest>>("tracks", read_plan_requests));
  CORVANTIS_READ(settings, read_plan_settings(args));
  CORVANTIS_READ(channel, args.channel("onPlans"));
  reply_from_pool(call, [requests = std::move(*requests), settings = std::move(*settings),
                         channel = std::move(*channel)]() mutable {
    return plans_body(std::move(requests), settings, *channel);
  });
}

}  // namespace corvantis::desktop::commands
