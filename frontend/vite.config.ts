// The front end's build: one script entry shared by eight page documents, written to
// dist/ with hashed assets, no source maps and nothing inlined as a data: address (the
// pages' content-security policy refuses those for fonts and scripts).
import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { headScriptPlugin } from "./build/headScriptPlugin";
import { PAGE_DOCUMENTS } from "./build/pages";

export default defineConfig({
  plugins: [react(), tailwindcss(), headScriptPlugin()],
  resolve: { alias: { "@": resolve(__dirname, "src") } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    // The polyfill would be one more script; every engine we run in has modulepreload.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: Object.fromEntries(PAGE_DOCUMENTS.map((name) => [name, resolve(__dirname, `${name}.html`)])),
    },
  },
});
