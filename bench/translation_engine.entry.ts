// What bench/translation_engine.mjs loads of the page, as one module graph, so the transport it
// sets is the one the book's commands use.
export { createHttpTransport, setTransport } from "../ui/src/ipc/transport";
export { TagTranslationBook } from "../ui/src/translation/engine/tagTranslationBook";
