// The parts of the call library the app uses. Loaded through here, not as the library's whole
// namespace, so that the build keeps only these and what they need.
export { generateText, Output } from "ai";
