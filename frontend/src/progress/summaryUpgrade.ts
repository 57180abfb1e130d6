// The rules of the summary-model upgrade offer: when to look for one, the models the
// user declined (kept in browser-local storage), and its texts.
import type { BuiltinModelInfo, RecommendedModel } from "@/bridge/records";
import { readLocal, writeLocal } from "@/lib/storage";

export const BUILTIN_PROVIDER = "builtin-ai";
export const DECLINED_UPGRADES_KEY = "builtin-ai-migration-dismissed-recommendations";

// Only a built-in model of the older family is offered an upgrade.
export function upgradeApplies(provider: string, model: string): boolean {
  return provider === BUILTIN_PROVIDER && model.startsWith("gemma3:");
}

// The declined models; unreadable or non-array content counts as empty, and only text
// entries count.
export function readDeclinedUpgrades(): string[] {
  const text = readLocal(DECLINED_UPGRADES_KEY);
  if (text === null) return [];
  try {
    const stored: unknown = JSON.parse(text);
    return Array.isArray(stored) ? stored.filter((entry): entry is string => typeof entry === "string") : [];
  } catch {
    return [];
  }
}

export function declineUpgrade(model: string): void {
  const declined = readDeclinedUpgrades();
  if (!declined.includes(model)) writeLocal(DECLINED_UPGRADES_KEY, JSON.stringify([...declined, model]));
}

// The recommendation is worth offering: a newer-family model not declined before.
export function offersUpgrade(recommendation: Pick<RecommendedModel, "recommended_model">): boolean {
  const model = recommendation.recommended_model;
  return typeof model === "string" && model.startsWith("gemma4:") && !readDeclinedUpgrades().includes(model);
}

// "2.4 GB" from 1,024 MB on, "900 MB" below, "the model download" when unknown.
export function upgradeSizeText(sizeMb: number | null | undefined): string {
  if (typeof sizeMb !== "number" || !Number.isFinite(sizeMb) || sizeMb <= 0) return "the model download";
  return sizeMb >= 1024 ? `${(sizeMb / 1024).toFixed(1)} GB` : `${sizeMb} MB`;
}

type Info = Pick<BuiltinModelInfo, "display_name" | "size_mb"> | null | undefined;

export function upgradeText(
  recommendation: Pick<RecommendedModel, "reason" | "recommended_model">,
  recommended: Info,
  configuredModel: string,
  configured: Info,
): string {
  return (
    `${recommendation.reason}. Upgrade to ${recommended?.display_name || recommendation.recommended_model} ` +
    `(${upgradeSizeText(recommended?.size_mb)}) while keeping ${configured?.display_name || configuredModel} ` +
    "selected until the new model is ready."
  );
}
