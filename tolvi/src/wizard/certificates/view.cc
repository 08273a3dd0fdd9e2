#include "tolvi/src/wizard/view.h"

#include "tolvi/src/wizard/certificates/step.h"

namespace tovak::tolvi::wizard::certificates {
namespace {

using enum CertificateFocus;

constexpr int kCardRows = 4;
constexpr int kDetailsRows = 11;
constexpr int kInputRows = 7;
constexpr double kIssueSeconds = 600;

void render_cert_details_block(Page& page, Rect area, std::string_view title,
                               const CertificateDetails& details) {
  if (area.width < 20) return;
  const std::string dash(symbols::missing_value());
  const auto row = [](std::string_view label, Span value) {
    return Line{{fmt::format("  {:16}", label), emph(theme::subtitle())}, std::move(value)};
  };
  const auto plain = [&](const auto& text) { return Span(text.value_or(dash), theme::subtitle()); };
  const auto& days = details.days_remaining;
  const Span remaining(days ? fmt::format("{} days", *days) : dash,
                       emph(days && *days < 30 ? theme::error_color() : theme::success_color()));
  draw_paragraph(page, render_box(page, area, theme::success_color()),
                 {{{" ✓ ", emph(theme::success_color())}, {title, theme::heading()}},
                  {},
                  row("Subject:", plain(details.subject)),
                  row("Issuer:", plain(details.issuer)),
                  row("Valid From:", plain(details.valid_from)),
                  row("Valid Until:", plain(details.valid_until)),
                  row("Days Remaining:", remaining)});
}

void render_issue_progress(Page& page, Rect area, std::string_view domain,
                           const std::optional<CertificateProgress>& progress) {
  draw_line(page, area,
            {{"Requesting certificate for: ", theme::text_primary()},
             {domain, emph(theme::info_color())}});
  draw_gauge(page, area.row(1),
             {.ratio = progress ? 1 - progress->seconds_left / kIssueSeconds : 0,
              .filled = theme::gauge_filled(),
              .unfilled = theme::gauge_unfilled()});

  Line stage(!progress                 ? "Starting..."
             : progress->stage.empty() ? "Initializing..."
                                       : progress->stage,
             theme::subtitle());
  if (const uint32_t seconds = progress ? progress->seconds_left : 0) {
    stage.add(fmt::format("   (Timeout in {}m {}s)", seconds / 60, seconds % 60),
              Style(theme::text_muted_color()).with(kItalic));
  }
  draw_line(page, area.row(2), stage);
}

void render_letsencrypt(Page& page, Rect area, CertificatesState& state) {
  constexpr std::string_view kIssued = "Certificate successfully issued";
  const std::string domain = state.domain.value_or("Not configured");
  if (state.requesting) return render_issue_progress(page, area, domain, state.progress);
  if (state.validated && state.details) {
    return render_cert_details_block(page, area, kIssued, *state.details);
  }
  draw_line(page, area, {{"Certificate for: ", theme::text_primary()}, {domain, theme::heading()}});
  if (state.validated) {
    return render_alert(page, area.rows(1, 3).columns(0, 40), AlertKind::kSuccess, kIssued);
  }
  state.hit_map.request_button_area = area.rows(1, 3).columns(0, 30);
  render_button_ex(page, state.hit_map.request_button_area, "Request Certificate",
                   {.focused = state.focus == kRequestButton});
}

void render_upload(Page& page, Rect area, CertificatesState& state, bool is_appliance) {
  if (state.validated && state.details) {
    return render_cert_details_block(page, area, "Certificates uploaded successfully",
                                     *state.details);
  }
  const auto [left, gap, right] = split_columns(area, {Percent(50), Length(2), Percent(50)});
  state.hit_map.certificate_area = left.rows(0, kInputRows);
  state.hit_map.key_area = right.rows(0, kInputRows);
  const bool on_key = state.focus == kPrivateKey;
  render_textarea_input_ex(page, state.hit_map.certificate_area, "Certificate (PEM)",
                           state.certificate_input.area,
                           {.placeholder = "-----BEGIN CERTIFICATE-----", .focused = !on_key});
  render_textarea_input_ex(
      page, state.hit_map.key_area, "Private Key (PEM)", state.key_input.area,
      {.placeholder = "-----BEGIN PRIVATE KEY-----", .focused = on_key, .masked = true});
  if (!is_appliance) return;
  draw_line(page, (on_key ? right : left).row(kInputRows),
            {{on_key ? "F7" : " F7", theme::heading()},
             {on_key ? ": Import from media" : ": Load from file", theme::text_muted_color()}});
}

// Returns the area for the card's controls, which is empty unless the focus is among them.
Rect render_source_card(Page& page, CertificatesState& state, CertificateMethod method,
                        std::string_view title, std::string_view description, int rows) {
  const bool selected = state.method == method;
  const bool expanded = selected && state.focus != kMethod;
  if (state.validated && state.details) rows = kDetailsRows;
  const Rect card = page.take(kCardRows + (expanded ? rows : 0));
  state.hit_map.method_areas.push_back(card);
  const Rect controls =
      render_expandable_radio_card(page, card, title, description, selected, expanded, rows)
          .rows(1);
  if (selected) page.reveal(card);
  page.reveal(controls);
  return controls;
}

void render_self_signed_card(Page& page) {
  const Rect inner =
      render_box(page, page.take(kCardRows), theme::border(), on(theme::surface_bg()));
  draw_paragraph(
      page, inner,
      {" ○ Auto-generate (Self-Signed)",
       "     Coming soon — automatic self-signed certificates (not trusted by browsers)"},
      {.style = theme::text_disabled_color()});
}

void render_sources(Buffer& frame, Rect window, Wizard& wizard) {
  CertificatesState& state = wizard.certificates;
  const int gap = gap_rows(window);
  state.hit_map = {};
  Page page(window);

  const Rect automatic = render_source_card(
      page, state, CertificateMethod::kLetsEncrypt, "Tovak services (Automatic)",
      state.letsencrypt_available
          ? "Issue a publicly trusted TLS certificate through Tovak services (requires public DNS)"
          : "Unavailable — airgapped deployments have no route to Let's Encrypt; upload an "
            "existing certificate instead.",
      5);
  if (!automatic.empty()) render_letsencrypt(page, automatic, state);
  page.take(gap);

  const Rect upload =
      render_source_card(page, state, CertificateMethod::kUpload, "Upload Existing Certificate",
                         "Use an existing certificate and private key (PEM format)", 9);
  if (!upload.empty()) render_upload(page, upload, state, wizard.app.is_appliance);

  if (state.focus == kMethod || page.area().height + gap + kCardRows <= window.height) {
    page.take(gap);
    render_self_signed_card(page);
  }
  state.hit_map.viewport = page.show(frame);
}

// Draws at the bottom of `body`, and leaves it what is above.
void render_footer(Buffer& frame, Rect& body, const Wizard& wizard) {
  const CertificatesState& state = wizard.certificates;
  if (state.requesting && state.uploading()) {
    render_spinner(frame, take_bottom(body, 1), " Validating certificates...", wizard.app.spinner);
  } else if (state.validation_error) {
    const Line line{{" ✗ ", emph(theme::error_color())},
                    {*state.validation_error, theme::error_color()}};
    const Lines rows = wrap_lines({line}, body.width, Wrap::kKeepIndent);
    draw_paragraph(frame, take_bottom(body, std::min<int>(std::ssize(rows), 4)), rows);
  }
}

}  // namespace

void render_certificates_step(Buffer& frame, Rect area, Wizard& wizard) {
  const StepLayout layout = compute_step_layout(area, {.content_min = 20});
  render_step_header(
      frame, layout, "TLS Certificates",
      "Configure TLS certificates for secure HTTPS connections. Choose a method below.");
  Rect body = step_body(layout);
  render_footer(frame, body, wizard);
  render_sources(frame, body, wizard);
}

}  // namespace tovak::tolvi::wizard::certificates
