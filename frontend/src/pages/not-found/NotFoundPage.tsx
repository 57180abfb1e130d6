import { useEffect } from "react";

export const NOT_FOUND_TITLE = "404: This page could not be found.";

// Shown for every route without a page: "404" beside the sentence, in the system's
// typeface and light or dark by the system's preference.
export default function NotFoundPage() {
  useEffect(() => {
    const previous = document.title;
    document.title = NOT_FOUND_TITLE;
    return () => {
      document.title = previous;
    };
  }, []);
  return (
    <div className="vl-not-found flex h-full min-h-full items-center justify-center">
      <div className="flex items-center">
        <h1 className="vl-not-found-code mr-5 pr-6 text-2xl leading-[49px] font-medium">404</h1>
        <h2 className="text-sm leading-[49px] font-normal">This page could not be found.</h2>
      </div>
    </div>
  );
}
