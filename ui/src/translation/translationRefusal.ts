// Why a translation server that answered did not translate: a refused key, no credit, an answer
// that is not the model API at all (a web page at the address, JSON in no shape of a chat
// answer), or a model it does not have.
// Null for a server that did not answer, or answered busy: those are waited for.
import { unreadableAnswerServer } from "../analysis/providers/answerBodies";
import { classifyConnectionError, errorResponseBody, httpStatusOf } from "../ipc/errorTexts";

export type TranslationRefusal = "key" | "credit" | "notApi" | "model";

/** A failed answer whose body is a markup page, not the API's JSON. */
function isPageAnswer(failure: unknown): boolean {
  const status = httpStatusOf(failure);
  return status !== null && status >= 400 && /^\s*</.test(errorResponseBody(failure));
}

export function translationRefusalOf(failure: unknown): TranslationRefusal | null {
  if (unreadableAnswerServer(failure) !== null || isPageAnswer(failure)) return "notApi";
  switch (classifyConnectionError(failure)?.kind) {
    case "auth":
      return "key";
    case "billing":
      return "credit";
    case "modelRetired":
      return "model";
    default:
      return null;
  }
}
