#include "tolvi/src/ui/kit/controls.h"

#include <fmt/format.h>

#include "tolvi/src/ui/kit/symbols.h"
#include "tolvi/src/ui/kit/widgets.h"

namespace tovak::tolvi::ui {
namespace {

Span radio_mark(bool selected) {
  if (selected) return {fmt::format(" {} ", symbols::radio_selected()), emph(theme::primary())};
  return {fmt::format(" {} ", symbols::radio_unselected()), theme::text_secondary_color()};
}

void render_card_text(Buffer& frame, Rect inner, bool selected, Span title,
                      std::string_view description) {
  draw_line(frame, inner, {radio_mark(selected), std::move(title)});
  draw_line(frame, inner.row(1).columns(5), {description, theme::text_muted_color()});
}

void render_grid_cell(Buffer& frame, Rect cell, const RadioOption& item, bool selected,
                      bool disabled) {
  const auto unless_disabled = [disabled](Color color) {
    return disabled ? theme::text_disabled_color() : color;
  };
  const std::string mark =
      fmt::format("{} ", selected ? symbols::radio_grid_selected() : symbols::radio_unselected());
  draw_line(frame, cell,
            {{mark, unless_disabled(selected ? theme::primary() : theme::text_muted_color())},
             {item.label, unless_disabled(theme::text_primary_color())}});
  draw_wrapped(frame, cell.columns(text_width(mark)).rows(1, 2), item.description,
               unless_disabled(theme::text_muted_color()));
}

Color input_border(const InputLook& look) {
  if (look.error) return theme::error_color();
  if (look.valid) return theme::success_color();
  return look.focused ? theme::primary() : theme::input_border_color();
}

std::optional<Rect> render_badge(Buffer& frame, Rect area, std::string_view label,
                                 const Badge& badge) {
  const Line line(fmt::format(" {} ", badge.text),
                  badge.active ? emph(theme::primary()) : theme::text_muted_color());
  if (area.height < 3 || area.width < text_width(label) + line.width() + 3) return std::nullopt;
  return draw_line(frame, area.inset(1), line, Align::kRight);
}

}  // namespace

void render_checkbox(Buffer& frame, Rect area, std::string_view label, bool checked, bool focused) {
  if (area.width < 4) return;
  const auto box = checked ? symbols::checkbox_checked() : symbols::checkbox_unchecked();
  const Color box_color = checked   ? theme::success_color()
                          : focused ? theme::primary()
                                    : theme::text_muted_color();
  draw_line(frame, area,
            {{fmt::format("{} ", box), box_color},
             {label, checked || focused ? theme::text_primary() : theme::subtitle()}});
}

HitList render_radio_group(Buffer& frame, Rect area, const std::vector<RadioOption>& options,
                           size_t selected, bool focused, size_t focus_index) {
  HitList cards;
  for (size_t i = 0; i < options.size() && area.height > 0; ++i) {
    const auto& [label, description] = options[i];
    const Rect card = cards.emplace_back(area.rows(0, description.empty() ? 3 : 4));
    area = area.rows(card.height + 1);

    const bool chosen = i == selected;
    const bool has_focus = focused && i == focus_index;
    const Color border = chosen      ? theme::primary()
                         : has_focus ? theme::text_secondary_color()
                                     : theme::divider_color();
    const Rect inner = draw_block(frame, card, {.border = border, .style = theme::card_style()});
    render_card_text(frame, inner, chosen,
                     {label, chosen || has_focus ? theme::heading() : theme::text_primary()},
                     description);
  }
  return cards;
}

HitList render_inline_radio_group(Buffer& frame, Rect area, std::string_view label,
                                  const std::vector<std::string>& options, size_t selected,
                                  bool active) {
  int x = area.x;
  // Room is counted in bytes, which gives a Unicode mark a slightly larger target.
  const auto place = [&](const std::string& text, Style style) {
    const int length = static_cast<int>(text.size());
    const Rect cells = Rect(x, area.y, length, area.row(0).height).intersect(frame.area());
    draw_line(frame, cells, {text, style});
    x += length;
    return cells;
  };

  if (!label.empty()) place(fmt::format("{}: ", label), theme::text_primary());
  HitList hits;
  for (size_t i = 0; i < options.size(); ++i) {
    const Span mark = radio_mark(active && i == selected);
    hits.push_back(place(mark.text + options[i], active ? mark.style : theme::text_muted_color()));
    x += 2;
  }
  return hits;
}

Rect render_expandable_radio_card(Buffer& frame, Rect area, std::string_view title,
                                  std::string_view description, bool selected, bool expanded,
                                  int content_height) {
  const Rect card = area.rows(0, expanded ? content_height + 4 : 4).intersect(frame.area());
  const Rect inner = selected
                         ? render_box(frame, card, theme::primary(), theme::text_primary())
                         : render_box(frame, card, theme::card_border_color(), theme::card_style());
  render_card_text(frame, inner, selected,
                   {title, selected ? theme::heading() : theme::text_primary()}, description);
  if (expanded && inner.height > 2) return inner.inset(2).rows(2);
  return {inner.x, inner.bottom(), 0, 0};
}

HitList render_descriptive_radio_grid(Buffer& frame, Rect area,
                                      const std::vector<RadioOption>& items, size_t selected,
                                      bool disabled) {
  const std::vector<Rect> rows = split_rows(area, std::vector((items.size() + 1) / 2, Length(4)));
  HitList cells;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto [left, gap, right] =
        split_columns(rows[i / 2], {Percent(50), Length(2), Percent(50)});
    cells.push_back(i % 2 == 0 ? left : right);
    render_grid_cell(frame, cells.back(), items[i], i == selected, disabled);
  }
  return cells;
}

void render_select_field(Buffer& frame, Rect area, const std::vector<std::string>& options,
                         size_t selected, bool focused, bool disabled) {
  const Rect inner =
      render_box(frame, area, focused && !disabled ? theme::primary() : theme::divider_color());
  const std::string value = selected < options.size() ? options[selected] : "-";
  if (disabled) {
    draw_line(frame, inner, {value, theme::text_disabled_color()});
    return;
  }
  draw_line(frame, inner,
            {{value, focused ? emph(theme::card_style()) : theme::card_style()},
             {"  ◀ ▶", theme::text_muted_color()}});
}

HitList render_selectable_list(Buffer& frame, Rect area, const std::vector<std::string>& items,
                               size_t selected, size_t scroll_offset) {
  if (area.width < 2 || area.height == 0) return {};
  HitList rows;
  Rect rest = render_box(frame, area, theme::border());
  for (size_t i = scroll_offset; i < items.size() && rest.height > 0; ++i, rest = rest.rows(1)) {
    const Rect row = rows.emplace_back(rest.row(0));
    frame.paint(row, i == selected ? theme::list_selected() : theme::text_primary());
    draw_line(frame, row, ellipsize(items[i], row.width));
  }
  return rows;
}

std::optional<Rect> render_textarea_input_ex(Buffer& frame, Rect area, std::string_view label,
                                             const TextArea& text, const InputLook& look) {
  std::vector<Title> titles = {{.line = {label, emph(theme::primary_dark())}}};
  if (look.error) titles.push_back({.line = {*look.error, theme::error_color()}, .side = kBottom});
  const Rect inner = render_box(frame, area, input_border(look), {}, std::move(titles));
  text.draw(frame, inner,
            {.style = look.focused ? emph(theme::card_style()) : theme::card_style(),
             .cursor = look.focused ? Style().with(kReverse | kBlink) : Style(),
             .mask = look.masked ? symbols::mask() : "",
             .placeholder = look.placeholder,
             .placeholder_style = theme::placeholder_color()});
  return look.badge ? render_badge(frame, area, label, *look.badge) : std::nullopt;
}

}  // namespace tovak::tolvi::ui
