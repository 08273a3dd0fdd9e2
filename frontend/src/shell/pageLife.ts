// The life of the page that a tab shows, as far as the shared stream cares.

export interface PageLife {
  /** The page starts to leave: it may be gone for good, or kept by the browser. */
  leave(): void;
  /** The browser shows the page again, from its back-forward cache. */
  comeBack(): void;
}

/** Follows the page's life until the function it gives is called. */
export function followPage(page: PageLife): () => void {
  const leave = () => page.leave();
  const shown = ({ persisted }: PageTransitionEvent) => persisted && page.comeBack();
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', shown);
  return () => {
    window.removeEventListener('pagehide', leave);
    window.removeEventListener('pageshow', shown);
  };
}
