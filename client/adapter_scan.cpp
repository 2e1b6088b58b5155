// The adapter's scan loop: settings, chunks, sides and pages, and the
// scanner given back on every path.
#include "client/adapter_scan.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "client/lamp_warm_up.h"
#include "client/page_claims.h"
#include "client/page_encoder.h"
#include "client/png_page.h"
#include "client/run_progress.h"
#include "client/side_memory.h"
#include "client/xml_text.h"

namespace mainjob {

namespace {

constexpr std::uint32_t kLockTimeoutMs = 5000;
// The adapter hands out at most this much per read.
constexpr std::uint32_t kReadCapacity = 0x80000;
constexpr int kValueAdjusted = 0x800C;
constexpr int kNoPaper = 7;
constexpr int kBusy = 0x8008;
constexpr int kEmptySide = 68;
constexpr int kEmptySideJobEnded = 69;
constexpr int kLampWarming = 0x800B;
constexpr int kLampFailed = 40;
constexpr int kWrongParameter = 15;

const char* StreamKind(Mode mode) {
  return mode == Mode::kColor ? "Color" : mode == Mode::kGray ? "Gray" : "Mono";
}

std::optional<Failure> ApplyOptions(AdapterScanner& scanner, const ScanOptions& options, std::FILE* progress) {
  for (const auto& [element, replacement] : SettingsEdits(options)) {
    std::string current;
    AdapterAnswer answer = scanner.GetCurrent(current);
    if (!answer.ok()) return ClassifyAdapterFailure(answer);
    const std::optional<std::string> edited = ReplaceXmlElement(current, element, replacement);
    if (!edited) return Failure{kExitFailure, "the scanner's settings have no " + element};
    answer = scanner.SetCurrent(*edited);
    if (answer.code == kValueAdjusted) {
      std::fprintf(progress, "dune9x-scan: the scanner adjusted the settings to what it offers (%s)\n",
                   element.c_str());
    } else if (!answer.ok()) {
      Failure failure = ClassifyAdapterFailure(answer);
      failure.reason = "the scanner refused the scan settings: " + failure.reason;
      return failure;
    }
  }
  return std::nullopt;
}

std::uint32_t MetadataNumber(const std::string& metadata, const char* path) {
  const std::optional<std::string> text = XmlText(metadata, path);
  try {
    return text ? static_cast<std::uint32_t>(std::stoul(*text)) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool SheetLeftTheTray(const std::optional<AdapterAnswer>& answer, bool began_before_stop, bool stop_asked) {
  if (answer && answer->ok()) return true;
  // Answers that feed nothing: an empty tray, a lamp that holds the pick
  // off, a pick the stop kept back (a cancel).
  if (answer && (answer->code == kNoPaper || answer->code == kLampWarming || answer->code == kCancelled)) {
    return false;
  }
  // A jam holds its sheet in the path.
  if (answer && ClassifyAdapterFailure(*answer).exit_code == kExitJam) return true;
  // A pick answers a stop at once: a read that began before the stop and
  // outlived it, only to fail, had picked its sheet.
  return began_before_stop && stop_asked;
}

std::vector<std::pair<std::string, std::string>> SettingsEdits(const ScanOptions& options) {
  const std::string kind = StreamKind(options.mode);
  auto stream = [&](const char* side) {
    return "<List><Item Name=\"Stream\" ID=\"" + kind + side + "\" IsSet=\"true\"/></List>";
  };
  const bool duplex = options.source == Source::kDuplex;
  std::vector<std::pair<std::string, std::string>> edits = {
      {"//Item[@ID='Front1']//Streams/List", stream("1")},
      {"//ImageSources/List", std::string("<List><Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>") +
                                  (duplex ? "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/>" : "") +
                                  "</List>"},
  };
  if (duplex) edits.emplace_back("//Item[@ID='Back1']//Streams/List", stream("2"));
  edits.emplace_back("//Item[@ID='" + kind + "1']/Resolutions",
                     "<Resolutions><Enum><Value IsCurrent=\"true\">" + std::to_string(options.resolution) +
                         "</Value></Enum></Resolutions>");
  const FrameMils frame = FrameOf(options.size, options.resolution);
  for (const char* side : duplex ? std::vector<const char*>{"1", "2"} : std::vector<const char*>{"1"}) {
    const std::string item = "//Item[@ID='" + kind + side + "']/Frame/";
    edits.emplace_back(item + "Width", "<Width Default=\"8500\">" + std::to_string(frame.width) + "</Width>");
    edits.emplace_back(item + "Length", "<Length Default=\"11000\">" + std::to_string(frame.length) + "</Length>");
  }
  if (options.size == PageSize::kAuto) {
    edits.emplace_back("//Item[@ID='Feeder']/LengthDetection",
                       "<LengthDetection><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">On</Value>"
                       "<Value>Off</Value></Enum></LengthDetection>");
  }
  if (options.mode == Mode::kHalftone || options.mode == Mode::kDiffusion) {
    edits.emplace_back("//Item[@ID='Mono1']//BitDepthReductions",
                       std::string("<BitDepthReductions><Enum><Value IsCurrent=\"true\">") +
                           (options.mode == Mode::kHalftone ? "Halftone0" : "ErrorDiffusion") +
                           "</Value></Enum></BitDepthReductions>");
  }
  return edits;
}

std::vector<Mode> OfferedModes(std::string_view supported) {
  auto has = [&](const std::string& xpath) { return XmlText(supported, xpath.c_str()).has_value(); };
  const std::string reductions = "//Item[@ID='Mono1']//BitDepthReductions//Value";
  std::vector<Mode> modes;
  if (has("//Item[@ID='Color1']")) modes.push_back(Mode::kColor);
  if (has("//Item[@ID='Gray1']")) modes.push_back(Mode::kGray);
  if (has("//Item[@ID='Mono1']")) {
    modes.push_back(Mode::kLineart);
    if (has(reductions + "[starts-with(., 'Halftone')]")) modes.push_back(Mode::kHalftone);
    if (has(reductions + "[. = 'ErrorDiffusion']")) modes.push_back(Mode::kDiffusion);
  }
  return modes;
}

std::string ModeList(const std::vector<Mode>& modes) {
  std::string list;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) list += i + 1 == modes.size() ? " and " : ", ";
    list += ModeName(modes[i]);
  }
  return list;
}

std::optional<Failure> RefuseUnofferedMode(Mode mode, std::string_view supported) {
  const std::vector<Mode> modes = OfferedModes(supported);
  if (modes.empty() || std::find(modes.begin(), modes.end(), mode) != modes.end()) return std::nullopt;
  return Failure{kExitUsage, std::string("--mode ") + ModeName(mode) + ": the scanner offers " + ModeList(modes)};
}

std::vector<std::uint16_t> OfferedResolutions(Mode mode, std::string_view supported) {
  const std::string xpath = std::string("//Item[@ID='") + StreamKind(mode) + "1']/Resolutions//Value";
  std::vector<std::uint16_t> resolutions;
  for (const std::string& text : XmlTexts(supported, xpath.c_str())) {
    std::uint16_t dpi = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), dpi);
    if (error == std::errc() && end == text.data() + text.size() && dpi > 0) resolutions.push_back(dpi);
  }
  std::sort(resolutions.begin(), resolutions.end());
  resolutions.erase(std::unique(resolutions.begin(), resolutions.end()), resolutions.end());
  return resolutions;
}

std::string ResolutionList(const std::vector<std::uint16_t>& resolutions) {
  std::string list;
  for (std::size_t i = 0; i < resolutions.size(); ++i) {
    if (i > 0) list += i + 1 == resolutions.size() ? " and " : ", ";
    list += std::to_string(resolutions[i]);
  }
  return list;
}

std::optional<Failure> RefuseUnoffered(const ScanOptions& options, std::string_view supported) {
  if (std::optional<Failure> refused = RefuseUnofferedMode(options.mode, supported)) return refused;
  const std::vector<std::uint16_t> offered = OfferedResolutions(options.mode, supported);
  if (offered.empty() || std::find(offered.begin(), offered.end(), options.resolution) != offered.end()) {
    return std::nullopt;
  }
  return Failure{kExitUsage, "--resolution " + std::to_string(options.resolution) + ": the scanner offers " +
                                 ResolutionList(offered) + " dpi in " + ModeName(options.mode)};
}

Failure ClassifyAdapterFailure(const AdapterAnswer& answer) {
  char detail[48];
  std::snprintf(detail, sizeof detail, " (error %d)", answer.code);
  const std::string said = answer.description.empty() ? "" : ": " + answer.description;
  switch (answer.code) {
    case kNoPaper: return {kExitEmptyFeeder, std::string("the feeder is empty") + detail};
    case 2:
      return {kExitJam, std::string("paper jam") + detail +
                            ": open the scanner's cover, take the sheet out and close the cover again"};
    case 0x8000:
      return {kExitGone, std::string("the scanner was unplugged or does not answer") + detail, false, false, true};
    case 4: return {kExitFailure, std::string("the feeder cover is open") + detail};
    case 10: return {kExitFailure, std::string("multifeed: more than one sheet was pulled in") + detail};
    case 67: return {kExitFailure, std::string("a sheet went in skewed") + detail};
    case kBusy: return {kExitFailure, std::string("the scanner is busy with another program") + detail, false, true};
    case kCancelled: return {kExitFailure, std::string("the scan was cancelled") + detail};
    case kLampWarming: return {kExitFailure, std::string("the scanner's lamp is still warming up") + detail};
    case kLampFailed: return {kExitFailure, std::string("the scanner's lamp is off or has failed") + detail + said};
    case kWrongParameter:
      return {kExitFailure, std::string("the scanner cannot scan these settings together: both sides of a duplex "
                                        "sheet take one mode (a colour front with a gray or line-art back is "
                                        "refused)") + detail + said};
    default: return {kExitFailure, std::string("the scanner reported an error") + detail + said};
  }
}

ScanOutcome RunAdapterScan(const ScanOptions& asked, const AdapterBinding& adapter, const std::string& devicePath,
                           std::FILE* progress, const std::atomic<bool>* cancel, LayerTimes* times,
                           const std::atomic<bool>* abort) {
  ScanOutcome outcome;
  ScanOptions options = asked;
  if (times != nullptr) times->MarkStart();
  // Sides are encoded while the next are read; every side handed over is
  // written before the outcome is told, and a side that could not be
  // written is the job's failure.
  // The sheets in the scanner's path, for the job's last line.
  const std::shared_ptr<RunProgress> run = options.run ? options.run : std::make_shared<RunProgress>();
  PageEncoder encoder(progress, times);
  encoder.ReportTo(run.get());
  auto finish = [&](std::optional<Failure> failure) {
    encoder.Finish();
    outcome.pages = encoder.Written();
    outcome.lost_pages = run->LostPages();
    const std::string problem = encoder.Problem();
    if (!problem.empty()) failure = Failure{kExitFailure, problem};
    if (failure) {
      outcome.exit_code = failure->exit_code;
      outcome.reason = failure->reason;
    }
    return outcome;
  };
  auto fail = [&](const Failure& failure) { return finish(failure); };
  if (const std::string unusable = OpenOutputFolder(options); !unusable.empty()) return fail({kExitFailure, unusable});

  // Sides are tens of megabytes: their memory is kept for later sides once
  // written, not taken fresh (and faulted in page by page) for each. The
  // first sides' memory is mapped in while the scanner is opened and set up,
  // not by the first sheet's reads.
  const auto memory = std::make_shared<SideMemory>(encoder.Bound() + 1);
  std::future<void> prepared;
  try {
    prepared = std::async(std::launch::async, [memory, sides = options.source == Source::kDuplex ? 2u : 1u,
                                               bytes = ExpectedSideBytes(options) + kReadCapacity] {
      memory->Prepare(sides, bytes);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first sides fault their memory in themselves.
  }

  AdapterScanner scanner(adapter);
  AdapterAnswer answer = scanner.Open(devicePath);
  if (!answer.ok()) {
    Failure failure = ClassifyAdapterFailure(answer);
    if (answer.code == kBusy) return fail(failure);
    if (failure.exit_code == kExitFailure) failure.exit_code = kExitGone;
    failure.reason = "no scanner: " + failure.reason;
    return fail(failure);
  }
  answer = scanner.Lock(kLockTimeoutMs);
  if (!answer.ok()) return fail(ClassifyAdapterFailure(answer));
  // A mode the scanner does not offer would come out as another.
  std::string supported;
  if (scanner.GetSupported(supported).ok()) {
    if (std::optional<Failure> refused = RefuseUnoffered(options, supported)) return fail(*refused);
  }
  if (std::optional<Failure> refused = ApplyOptions(scanner, options, progress)) return fail(*refused);

  // The adapter reads into the side where its bytes go, not through a buffer.
  if (prepared.valid()) prepared.wait();
  SideBytes side = memory->Take(ExpectedSideBytes(options) + kReadCapacity);
  std::string metadata;
  std::uint32_t number = options.first_number;
  int handed_over = 0;
  // No read has succeeded yet: no sheet has been picked, and a stop asked
  // now must not make the scanner feed one.
  bool started = false;
  // The page whose sides have where to go: claimed before the read that
  // feeds its sheet.
  std::optional<ClaimedPage> claimed;
  LampWarmUp lamp(
      [progress](const std::string& line) {
        std::fprintf(progress, "dune9x-scan: %s\n", line.c_str());
        std::fflush(progress);
      },
      [cancel, abort] { return (cancel != nullptr && cancel->load()) || (abort != nullptr && abort->load()); });
  // A stop before the first pick ends the job here. Once a sheet is picked
  // the job reads on: the pick of a next sheet answers the stop (the machine's
  // feed stop keeps it in the tray), and a sheet picked already, this one or
  // one the library picked ahead, is read and written whole.
  auto cancelled = [&] {
    if (abort != nullptr && abort->load()) {
      if (started) scanner.Cancel();
      return true;
    }
    return !started && cancel != nullptr && cancel->load();
  };
  for (;;) {
    if (cancelled()) return fail({kExitInterrupted, "cancelled"});
    // A side that could not be written ends the scan.
    if (encoder.Failed()) {
      scanner.Cancel();
      return finish(std::nullopt);
    }
    if (side.empty() && (!claimed || claimed->number != number)) {
      claimed.emplace();
      if (const std::string refused = ClaimPage(options, number, *claimed); !refused.empty()) {
        // A page claimed for a sheet that is not there: an empty feeder
        // ends the job as it would have without the claim.
        if (handed_over > 0 && scanner.PaperPresent() == false) break;
        if (started) scanner.Cancel();
        return fail({kExitFailure, refused});
      }
    }
    std::uint32_t bytes = kReadCapacity;
    std::uint32_t boundary = 0;
    const std::size_t before = side.size();
    try {
      side.resize(before + kReadCapacity);
    } catch (const std::bad_alloc&) {
      if (started) scanner.Cancel();
      return fail({kExitFailure, "no memory for the page side"});
    }
    // A stop that came during the claim and the side's room is looked at
    // again just before the read, which may pick the next sheet.
    if (cancelled()) return fail({kExitInterrupted, "cancelled"});
    // A stop asked before the read keeps its pick from going out.
    const bool before_stop = cancel == nullptr || !cancel->load();
    run->ReadBegun(number, before_stop);
    {
      const LayerTimer timer(times, Layer::kAdapter);
      answer = scanner.Read(side.data() + before, bytes, boundary, metadata);
    }
    run->ReadEnded();
    if (answer.ok() && bytes > kReadCapacity) {
      scanner.Cancel();
      return fail({kExitFailure, "the scanner's adapter handed out more than it was asked for"});
    }
    side.resize(before + (answer.ok() ? bytes : 0));
    if (answer.code == kLampWarming) {
      // The scanner picks no sheet until its lamp is warm: wait, and read
      // again; a stop meanwhile ends the job at the loop's top.
      run->LampWarming(true);
      if (lamp.Wait() == LampWarmUp::Next::kGaveUp) return fail({kExitFailure, LampWarmUp::GaveUpReason()});
      continue;
    }
    if (answer.ok()) {
      started = true;
      run->LampWarming(false);
    }
    // The page begun (a read of it answered, with data or with its image's
    // start): its sheet left the tray, and is in the path until its last
    // side is handed over.
    if (SheetLeftTheTray(answer, before_stop, cancel != nullptr && cancel->load())) run->Picked(number);
    if (answer.code == kEmptySide || answer.code == kEmptySideJobEnded) {
      std::fprintf(progress, "page %u: a side without lines, skipped\n", number);
      side.clear();
      if (answer.code == kEmptySideJobEnded) run->HandedOver(number++);
      continue;
    }
    if (!answer.ok()) {
      // An empty feeder after pages were scanned is the normal end.
      if (answer.code == kNoPaper && handed_over > 0 && side.empty()) break;
      // The feed stop kept the next sheet in the tray, as the stop asked.
      if (answer.code == kCancelled && cancel != nullptr && cancel->load()) {
        return fail({kExitInterrupted, "cancelled"});
      }
      return fail(ClassifyAdapterFailure(answer));
    }
    if (boundary == lld::LLD_BOUNDARY_IMAGE) continue;

    const std::uint32_t bits = MetadataNumber(metadata, "/Result/Format/BitsPerPixel");
    PageImage image{MetadataNumber(metadata, "/Result/ImageDimensions/Width"), 0, bits, options.resolution, {}};
    if (image.BytesPerLine() == 0 || image.BytesPerLine() != MetadataNumber(metadata, "/Result/Format/BytesPerLine")) {
      return fail({kExitFailure, "the scanner described its lines in a way this program cannot write"});
    }
    image.height = static_cast<std::uint32_t>(side.size() / image.BytesPerLine());
    image.width = SheetWidth(image.width, bits, options);
    const bool back = XmlText(metadata, "/Result/Address/Side").value_or("Front") == "Back";
    // The side filled the frame while its sheet went on: cut there.
    const bool cut = XmlText(metadata, "/Result/PageWasCut").has_value();
    const char* name = back ? "back" : "front";
    // Shared: the encoder's work is copyable; the claim goes with it.
    auto claim = std::make_shared<std::optional<ClaimedSide>>(
        claimed && claimed->number == number ? claimed->Take(name) : std::nullopt);
    const std::size_t side_bytes = side.size();
    encoder.Submit(side_bytes, [image, pixels = std::move(side), path = options.output / BatchName(options.batch, number, name),
                    options, number, name, memory, claim, note = CutNote(options, cut)]() mutable {
      image.data = pixels;
      EncodedSide encoded;
      // A side without a claim (numbered past it) is claimed as it is written.
      if (!claim->has_value()) encoded.text = ClaimSide(options, path, PngRoom(image), *claim);
      if (encoded.text.empty()) encoded.text = (*claim)->Write(image);
      memory->Give(std::move(pixels));
      if (!encoded.text.empty()) return encoded;
      encoded.written = true;
      encoded.text = SideLine(number, name, image, options.mode) + path.string() + note;
      return encoded;
    });
    ++handed_over;
    // The next side is as large, most likely: room for it at once, not
    // grown read by read (each growth copies all so far).
    side = memory->Take(std::size_t{image.BytesPerLine()} * image.height + kReadCapacity);
    if (boundary != lld::LLD_BOUNDARY_SIDE) run->HandedOver(number++);
  }
  if (handed_over == 0) return fail({kExitEmptyFeeder, "the feeder is empty"});
  return finish(std::nullopt);
}

}  // namespace mainjob
