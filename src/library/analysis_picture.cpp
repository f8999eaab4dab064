#include "library/analysis_picture.h"

#include <mutex>
#include <system_error>
#include <unordered_map>

#include "library/decode_gate.h"
#include "library/imaging.h"

namespace qn::analysis_picture {

namespace fs = std::filesystem;

namespace {

struct Verdicts {
  std::mutex mu;
  std::unordered_map<std::string, Verdict> by_id;
};

Verdicts& verdicts() {
  static auto* all = new Verdicts;
  return *all;
}

bool is_file(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

}  // namespace

void remember_verdict(std::string_view id, Verdict verdict) {
  Verdicts& all = verdicts();
  std::lock_guard lock(all.mu);
  all.by_id.insert_or_assign(std::string(id), verdict);
}

std::optional<Verdict> known_verdict(std::string_view id) {
  Verdicts& all = verdicts();
  std::lock_guard lock(all.mu);
  auto found = all.by_id.find(std::string(id));
  if (found == all.by_id.end()) return std::nullopt;
  return found->second;
}

Result<Prepared> prepare(const fs::path& file, std::string_view id, std::uint32_t max_side,
                         const std::function<bool()>& stop) {
  if (!is_file(file))
    return AppError::not_found("the picture of source_image " + std::string(id) + " is missing");
  const auto header = imaging::read_header(file);
  const auto known = known_verdict(id);
  if (!header || known == Verdict::Damaged) {
    remember_verdict(id, Verdict::Damaged);
    return Prepared{true, {}};
  }
  const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
  const bool for_the_page = pixels <= PAGE_DECODE_MAX_PIXELS;
  if (for_the_page && known == Verdict::Sound) return Prepared{};

  DecodePermit permit = DecodeGate::acquire();
  auto stopped = [&] { return stop && stop(); };
  if (stopped()) return AppError::cancelled();
  Prepared prepared;
  if (for_the_page) {
    prepared.damaged = !imaging::decodes_whole(file);
  } else {
    prepared.damaged = known != Verdict::Sound &&
                       imaging::check_jpeg_data(file, stop) == imaging::JpegData::Damaged;
    if (!prepared.damaged) {
      prepared.jpeg =
          imaging::encode_analysis_jpeg(file, max_side, TRANSPARENT_MARGIN, JPEG_QUALITY, stop);
      prepared.damaged = !prepared.jpeg;
    }
  }
  // A decode that was stopped, or whose file went away meanwhile, says nothing of the picture.
  if (stopped()) return AppError::cancelled();
  if (prepared.damaged && !is_file(file)) {
    return AppError::not_found("the picture of source_image " + std::string(id) + " is missing");
  }
  remember_verdict(id, prepared.damaged ? Verdict::Damaged : Verdict::Sound);
  return prepared;
}

}  // namespace qn::analysis_picture
