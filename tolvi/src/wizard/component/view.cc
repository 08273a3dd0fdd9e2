#include "tolvi/src/wizard/component/status.h"
#include "tolvi/src/wizard/component/step.h"

namespace tovak::tolvi::wizard::component {
namespace {

constexpr int kCardRows = 4;
constexpr int kCardIndent = 3;  // The border and the padding at either side of the content.

Rect render_unavailable_card(Page& page, const ComponentInfo& card) {
  const Rect area = page.take(kCardRows + (card.disabled_reason ? 1 : 0));
  const Rect inner = render_box(page, area, theme::border().with(kDim));
  Lines lines = {{card.display_name, by_mode(rgb(0x757575), kDarkGray)},
                 {card.description, theme::text_disabled_color()}};
  if (card.disabled_reason) {
    lines.emplace_back("ⓘ " + *card.disabled_reason, theme::text_disabled_color());
  }
  draw_paragraph(page, inner.columns(2), lines);
  return area;
}

Rect render_closed_card(Page& page, const ComponentInfo& card, bool selected) {
  const Rect area = page.take(kCardRows);
  render_expandable_radio_card(page, area, card.display_name, card.description, selected,
                               /*expanded=*/false, 0);
  if (selected) page.reveal(area);
  return area;
}

Rect render_selected_card(Page& page, const ComponentInfo& card, Wizard& wizard) {
  StatusSection status(page, page.area().width - 2 * kCardIndent, wizard.component,
                       wizard.app.spinner);
  if (wizard.component.focus == ComponentFocus::kComponents && !status.urgent()) {
    return render_closed_card(page, card, /*selected=*/true);
  }
  const Rect area = page.take(kCardRows + status.height());
  page.reveal(area);
  status.render(render_expandable_radio_card(page, area, card.display_name, card.description,
                                             /*selected=*/true, /*expanded=*/true,
                                             status.height()));
  return area;
}

void render_cards(Buffer& frame, Rect window, Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  Page page(window);
  for (const ComponentInfo& card : state.components.items) {
    if (page.area().height > 0) page.take(gap_rows(window));
    const bool selected = &card == state.components.current();
    state.hit_map.component_rows.push_back(!card.selectable ? render_unavailable_card(page, card)
                                           : selected ? render_selected_card(page, card, wizard)
                                                      : render_closed_card(page, card, false));
  }
  state.hit_map.viewport = page.show(frame);
}

void render_reset_confirmation(Buffer& frame, ComponentSelectionState& state) {
  render_modal_dim(frame);
  const Rect content = render_modal_card(frame, "Reset Provisioning", 9);
  if (content.height < 6) return;

  const ComponentInfo* card = state.components.current();
  const ProvisioningData* plan = state.current_provisioning();
  const Line warning{{fmt::format("This will clear the provisioning data for {} \"",
                                  card ? card->display_name : "N/A"),
                      theme::subtitle()},
                     {plan ? plan->member_name : "N/A", emph(theme::subtitle())},
                     {"\" and discard the downloaded package.", theme::subtitle()}};
  const Line consequence("You will need to re-enter a plan token to provision again.",
                         theme::subtitle());
  Rect text = content;
  const Rect buttons = take_bottom(text, 3).columns(content.width - 22);
  draw_paragraph(frame, text, {warning, {}, consequence}, {.wrap = Wrap::kWords});

  state.hit_map.reset_cancel = buttons.columns(0, 10);
  state.hit_map.reset_confirm = buttons.columns(12, 10);
  render_button_ex(frame, state.hit_map.reset_cancel, "Cancel", {});
  render_button_ex(frame, state.hit_map.reset_confirm, "Reset", {.primary = true, .focused = true});
}

}  // namespace

void render_component_step(Buffer& frame, Rect area, Wizard& wizard) {
  wizard.component.hit_map = {};
  const StepLayout layout = compute_step_layout(area, {.content_min = 15});
  render_step_header(frame, layout, "Component Selection",
                     "Select the Tovak component you want to install.");
  render_cards(frame, step_body(layout), wizard);
  if (wizard.component.reset_confirm_open) render_reset_confirmation(frame, wizard.component);
}

}  // namespace tovak::tolvi::wizard::component
