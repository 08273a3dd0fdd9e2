#include "tolvi/src/wizard/component/status.h"

#include "base/text/text.h"

namespace tovak::tolvi::wizard::component {
namespace {

constexpr int64_t kMebibyte = 1 << 20;

Line resource_line(std::string_view label, const auto& status, std::string_view unit,
                   double divisor) {
  return {
      {fmt::format("  {} ", status.sufficient ? symbols::success_icon() : symbols::error_icon()),
       status.sufficient ? theme::success_color() : theme::error_color()},
      {fmt::format("{}: {:.0f} {} ({:.0f} {} required)", label, status.available / divisor, unit,
                   status.required / divisor, unit),
       theme::text_primary()}};
}

std::string title_of(const Profile& profile) { return profile.display_name.value_or(profile.name); }

}  // namespace

StatusSection::StatusSection(Page& page, int width, ComponentSelectionState& state,
                             SpinnerState spinner)
    : page_(page), width_(width), state_(state), hits_(state.hit_map), spinner_(spinner) {
  build_layout_plan();
}

int StatusSection::height() const {
  int rows = 0;
  for (const StatusBlock& block : plan_) rows += block.height;
  return rows;
}

bool StatusSection::urgent() const {
  if (state_.awaits_token()) return state_.token_error || state_.cluster_fetching();
  return state_.busy() || state_.error;
}

void StatusSection::render(Rect area) {
  for (const StatusBlock& block : plan_) {
    block.draw(area.rows(0, block.height));
    page_.reveal(area.rows(0, block.height));
    area = area.rows(block.height);
  }
  if (state_.focus == ComponentFocus::kProfiles &&
      state_.profiles.selected < hits_.profile_rows.size()) {
    page_.reveal(hits_.profile_rows[state_.profiles.selected]);
  }
}

void StatusSection::build_layout_plan() {
  if (state_.awaits_token()) return add(4, &StatusSection::render_token_entry);
  if (state_.metadata_loading) return add(4, &StatusSection::render_loading);
  if (state_.error) return add_alert(AlertKind::kError, *state_.error);
  if (!state_.metadata) return;
  if (state_.schema_loading) return add(4, &StatusSection::render_loading);
  if (state_.download_complete) return plan_ready_package();

  if (!state_.downloading) {
    add(4, &StatusSection::render_download_ready);
  } else if (!state_.download_progress) {
    return add_spinner(" Waiting for download to start...");
  } else {
    add(state_.current_provisioning() ? 4 : 3, &StatusSection::render_downloading);
  }
  if (state_.current_provisioning()) add(1, &StatusSection::render_provisioning_line);
}

void StatusSection::plan_ready_package() {
  if (state_.current_provisioning()) {
    add(4, &StatusSection::render_provisioned_package);
  } else {
    add_alert(AlertKind::kSuccess, ready_text());
  }
  if (const int count = std::ssize(state_.profiles.items); count && !state_.is_profile_locked()) {
    add_line({"Profile:", theme::heading()});
    add(3 * ((count + 1) / 2), &StatusSection::render_profile_grid);
  }
  if (state_.resources_checking) {
    add_spinner(" Validating System Resources...");
  } else if (state_.resources) {
    plan_resources();
  }
}

void StatusSection::plan_resources() {
  const auto& [cpu, memory, disk, all_sufficient] = *state_.resources;
  add_line({"System Resource Validation:", theme::heading()});
  add_line(resource_line("CPU", cpu, cpu.unit, 1));
  add_line(resource_line("Memory", memory, "GB", 1024));
  add_line(resource_line("Disk", disk, "GB", 1024));
  if (all_sufficient) return;
  add_line({});
  add_alert(AlertKind::kWarning,
            "Insufficient resources detected. Installation may fail or perform poorly.");
}

void StatusSection::add(int height, void (StatusSection::*draw)(Rect)) {
  plan_.push_back({height, std::bind_front(draw, this)});
}

void StatusSection::add_line(Line line) {
  plan_.push_back({1, [=, this](Rect area) { draw_line(page_, area, line); }});
}

void StatusSection::add_spinner(std::string_view label) {
  plan_.push_back({1, [=, this](Rect area) { render_spinner(page_, area, label, spinner_); }});
}

void StatusSection::add_alert(AlertKind kind, std::string message) {
  plan_.push_back({alert_height(kind, message, width_),
                   [=, this](Rect area) { render_alert(page_, area, kind, message); }});
}

std::string StatusSection::package_identity() const {
  return fmt::format("{} v{} ({})", state_.metadata->component, state_.metadata->version,
                     text::FirstRunes(state_.metadata->sha256, 16));
}

std::string StatusSection::ready_text() const {
  if (!state_.is_profile_locked()) return fmt::format("{} - Ready to install", package_identity());
  const Profile* profile = state_.profiles.current();
  return fmt::format(
      "{} - Ready to install as a {}", package_identity(),
      profile ? title_of(*profile)
              : state_.components.current()->required_profile.value_or("required profile"));
}

void StatusSection::render_token_entry(Rect area) {
  const bool busy = state_.cluster_fetching();
  const bool focused = state_.focus == ComponentFocus::kTokenInput && !busy;
  draw_line(
      page_, area,
      {"Enter the plan token from your OVIX to provision this component.", theme::subtitle()});
  const auto [input, button] = split_columns(area.rows(1), {Min(20), Length(12)});
  render_textarea_input_ex(page_, input, "Plan Token", state_.token_input.area,
                           {.placeholder = "tenant.example.com@a1b2c3d4",
                            .focused = focused,
                            .error = state_.token_error});
  hits_.join_button = button.columns(1, 10);
  render_button_ex(page_, hits_.join_button, "Validate",
                   {.primary = true,
                    .disabled = busy || state_.token_input.trimmed().empty(),
                    .focused = focused});
}

void StatusSection::render_loading(Rect area) {
  const Rect note = render_loading_block(page_, area, spinner_).columns(3);
  if (state_.current_provisioning()) return render_provisioning_line(note);
  draw_line(page_, note, {"Checking package version...", theme::subtitle()});
}

void StatusSection::render_download_ready(Rect area) {
  draw_line(page_, area, {package_identity(), theme::text_primary()});
  hits_.download_button = area.rows(1).columns(0, 20);
  render_button_ex(page_, hits_.download_button, "Download Package",
                   {.primary = true, .focused = state_.focus == ComponentFocus::kDownload});
}

void StatusSection::render_downloading(Rect area) {
  const DownloadProgress& progress = *state_.download_progress;
  draw_line(page_, area,
            {{"ℹ ", theme::info_color()},
             {fmt::format("Downloading {}", package_identity()), theme::text_primary()}});
  draw_line(page_, area.row(1),
            {fmt::format("{} MB / {} MB  {:.1f}% • {:.1f} MB/s",
                         progress.bytes_downloaded / kMebibyte, progress.total_bytes / kMebibyte,
                         progress.percentage, progress.speed_bps / kMebibyte),
             theme::text_muted_color()});
  draw_gauge(page_, area.row(2),
             {.ratio = progress.percentage / 100,
              .label = fmt::format("{:.1f}%", progress.percentage),
              .filled = theme::gauge_filled(),
              .unfilled = theme::gauge_unfilled()});
}

void StatusSection::render_provisioned_package(Rect area) {
  const Rect inner = render_box(page_, area, theme::success_color());
  draw_line(page_, inner,
            {{" ✓ ", emph(theme::success_color())}, {ready_text(), theme::text_primary()}});
  render_provisioning_line(inner.row(1).columns(3));
}

// Where the line is too long, it is the text that is cut and not the link.
void StatusSection::render_provisioning_line(Rect area) {
  const ProvisioningData& plan = *state_.current_provisioning();
  const Style muted = theme::text_muted_color();
  const Line link("Reset", Style(by_mode(rgb(0x3662e3), kBlue, kLightBlue)).with(kUnderline));
  const Rect text =
      draw_line(page_, area.columns(0, area.width - link.width() - 1),
                {{fmt::format("{} \"", state_.components.current()->display_name), muted},
                 {plan.member_name, emph(muted)},
                 {"\" provisioned by ", muted},
                 {plan.token.substr(0, plan.token.find('@')), emph(muted)}});
  hits_.reset_link = draw_line(page_, area.columns(text.width + 1), link);
}

void StatusSection::render_profile_grid(Rect area) {
  std::vector<RadioOption> options;
  for (const Profile& profile : state_.profiles.items) {
    options.push_back({title_of(profile), profile.description});
  }
  hits_.profile_rows = render_descriptive_radio_grid(page_, area, options, state_.profiles.selected,
                                                     state_.focus != ComponentFocus::kProfiles);
}

}  // namespace tovak::tolvi::wizard::component
