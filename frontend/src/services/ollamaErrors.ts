// Whether an error text means that the Ollama server cannot be reached (or Ollama is
// not installed): the settings and summary views then show how to start it.
const UNREACHABLE_SIGNS = [
  "cannot connect",
  "connection refused",
  "cli not found",
  "not in path",
  "ollama cli not found",
  "not found or not in path",
  "please check if the server is running",
  "please check if the ollama server is running",
  "econnrefused",
];

export function isOllamaUnreachableError(text: string): boolean {
  const lower = text.toLowerCase();
  return UNREACHABLE_SIGNS.some((sign) => lower.includes(sign));
}
