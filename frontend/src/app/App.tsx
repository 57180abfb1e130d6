import { Suspense } from "react";
import { useLocation } from "wouter";
import { Frame } from "@/frame/Frame";
import { PAGES } from "@/pages/pages";
import { pageForPath } from "@/routes/routes";

// The page of the current address inside its frame. The address was already made to
// match the page that the document names (see `startPage`), so in-page moves and the
// first render decide alike; a path without a page shows the not-found page.
export function App({ bare }: { bare: boolean }) {
  const [location] = useLocation();
  const Page = PAGES[pageForPath(location)];
  return (
    <Frame bare={bare}>
      <Suspense fallback={null}>
        <Page />
      </Suspense>
    </Frame>
  );
}
