// One helper of the libraries every provider's client shares. Imported on its own, it brings the
// shared part of those libraries (their request helpers and schema code), so that it runs in a
// task of its own before the provider's client.
export { postJsonToApi } from "@ai-sdk/provider-utils";
