// How a failed analysis is told to the user and to the error reporter.
import { interpolate, type UiTexts } from "../../i18n";
import { captureException, classifyConnectionError, failureMessage } from "../../shell";
import { isAnswerCutOffError, isAnswerDeclinedError, successAnswerErrorMessage, unreadableAnswerServer } from "../providers/answerBodies";
import { attemptedModelsOf, isModelTimeoutError } from "../providers/fallbackChain";
import { classifyRetryableError } from "../providers/modelCallErrors";

/** Messages of a local server that cannot run the chosen model's format. */
export const UNSUPPORTED_MODEL_PATTERNS: readonly string[] = [
  "unknown model architecture",
  "unsupported model architecture",
  "llama runner process has terminated",
  "error loading model",
  "unable to load model",
  "failed to load model",
];

export const UNSUPPORTED_DIALOG_COOLDOWN_MS = 60_000;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

function statusOf(error: unknown): unknown {
  return typeof error === "object" && error !== null ? (error as { statusCode?: unknown }).statusCode : undefined;
}

export function isRateLimitError(error: unknown): boolean {
  return statusOf(error) === 429 || /429|rate.?limit/i.test(messageOf(error));
}

const INVALID_KEY_PATTERNS = [
  /\b40[13]\b/,
  /unauthorized/i,
  /(?:invalid|not valid).{0,20}api.?key/i,
  /api.?key.{0,20}(?:invalid|not valid)/i,
  /permission.?denied/i,
];

export function isInvalidApiKeyError(error: unknown): boolean {
  const status = statusOf(error);
  if (status === 401 || status === 403) return true;
  const message = messageOf(error);
  return INVALID_KEY_PATTERNS.some((pattern) => pattern.test(message));
}

export function isUnsupportedModelError(error: unknown): boolean {
  const message = messageOf(error).toLowerCase();
  return UNSUPPORTED_MODEL_PATTERNS.some((pattern) => message.includes(pattern));
}

/** An answer the model gave that the output schema refused, or none at all (the model library's own wording). */
function isUnexpectedAnswerError(error: unknown): boolean {
  const name = error instanceof Error || error instanceof DOMException ? error.name : "";
  if (name === "AI_NoObjectGeneratedError" || name === "AI_NoOutputGeneratedError" || name === "UnreadableAnswerError") return true;
  return messageOf(error).startsWith("No object generated");
}

/** The back end's verdict on a picture whose data does not decode whole: it is never sent. */
export class DamagedPictureError extends Error {
  constructor() {
    super("The picture's data is damaged or cut short");
    this.name = "DamagedPictureError";
  }
}

const isDamagedPictureError = (error: unknown) => error instanceof DamagedPictureError;

/** A picture that cannot be sent: damaged by the back end's verdict, or refused by the web view's decoder. */
function isUnreadableImageError(error: unknown): boolean {
  return isDamagedPictureError(error) || /ImageBitmap|could not be decoded/i.test(messageOf(error));
}

export function visionErrorMessage(error: unknown, allTexts: UiTexts): string {
  const texts = allTexts.visionErrors;
  if (isModelTimeoutError(error)) return texts.timedOut;
  // First: its text names the server, whose address may hold any of the words read below.
  const server = unreadableAnswerServer(error);
  if (server !== null) return interpolate(texts.notJsonAnswer, { server });
  // An error sent with a success status reads as the same error sent with a failing one: in the server's words.
  const said = successAnswerErrorMessage(error);
  if (said !== null) return said;
  if (isRateLimitError(error)) return texts.rateLimited;
  if (isInvalidApiKeyError(error)) return texts.invalidApiKey;
  if (isUnsupportedModelError(error)) return texts.unsupportedModel;
  if (isAnswerDeclinedError(error)) return texts.declinedAnswer;
  if (isAnswerCutOffError(error)) return texts.cutOffAnswer;
  if (isUnexpectedAnswerError(error)) return texts.unexpectedAnswer;
  if (isUnreadableImageError(error)) return texts.unreadableImage;
  // A back-end failure while storing the result reads as its kind, not as the raw text.
  if (typeof error === "string" || error instanceof Error) return failureMessage(allTexts, error);
  return messageOf(error);
}

export type AnalysisFeature = "vision.decompose" | "vision.deepen";

/**
 * Reports a failure unless it is the user's own setup (a wrong key, an account without credit, an
 * unsupported model) or picture (a damaged file, one the service declines to describe).
 */
export function reportAnalysisError(error: unknown, feature: AnalysisFeature, provider: string): boolean {
  const connection = classifyConnectionError(error);
  if (connection?.kind === "auth" || connection?.kind === "billing" || isUnsupportedModelError(error)) return false;
  if (isDamagedPictureError(error) || isAnswerDeclinedError(error)) return false;
  const metadata: Record<string, unknown> = { source: "vision", feature, provider };
  const attempted = attemptedModelsOf(error);
  if (attempted) metadata.attemptedModels = attempted;
  if (connection) metadata.connectionErrorKind = connection.kind;
  const retryable = classifyRetryableError(error);
  if (retryable) metadata.retryableKind = retryable;
  captureException(error, metadata);
  return true;
}

/** Runs `run` once when the window is left, swallowing its failure; gives the removal. */
export function onPageLeave(run: () => void, target: Window = window): () => void {
  let done = false;
  const handler = () => {
    if (done) return;
    done = true;
    try {
      run();
    } catch {
      // Leaving the page must not be held up.
    }
  };
  target.addEventListener("pagehide", handler);
  target.addEventListener("beforeunload", handler);
  return () => {
    target.removeEventListener("pagehide", handler);
    target.removeEventListener("beforeunload", handler);
  };
}
