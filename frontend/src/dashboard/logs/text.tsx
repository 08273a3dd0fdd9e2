// Log text is outside input: it only ever becomes text nodes, never markup.
import Anser from 'anser';
import type { ReactNode } from 'react';

export function renderAnsi(text: string): ReactNode {
  return Anser.ansiToJson(text, { remove_empty: true }).map(
    ({ content, fg, bg, decorations }, index) => (
      <span
        key={index}
        style={{
          color: fg ? `rgb(${fg})` : undefined,
          backgroundColor: bg ? `rgb(${bg})` : undefined,
          fontWeight: decorations.includes('bold') ? 700 : undefined,
          fontStyle: decorations.includes('italic') ? 'italic' : undefined,
          textDecoration: decorations.includes('underline') ? 'underline' : undefined,
        }}
      >
        {content}
      </span>
    ),
  );
}

export const plainText = (text: string) => Anser.ansiToText(text);

/** The text without its colour codes, every literal occurrence of `needle` marked. */
export function highlightText(text: string, needle: string): ReactNode {
  const pattern = new RegExp(`(${needle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')})`, 'i');
  return plainText(text)
    .split(pattern)
    .map((part, index) =>
      index % 2 === 0 ? (
        part
      ) : (
        <mark key={index} style={{ background: '#FFEB3B', color: '#000', fontWeight: 700 }}>
          {part}
        </mark>
      ),
    );
}
