// "Summary instructions": the system prompt the summary is written with, saved on
// "Save prompt" (a text equal to the default stores no custom prompt) or reset.
import { useEffect, useState } from "react";
import { call } from "@/bridge/catalogue";
import { SettingsSection } from "@/components/SettingsLayout";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/textarea";
import { toast } from "@/notices/notices";

export function SummaryInstructions() {
  const [defaultText, setDefaultText] = useState("");
  const [text, setText] = useState("");
  const [savedText, setSavedText] = useState("");
  const [customised, setCustomised] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    call("api_get_summary_prompt_config").then(
      (config) => {
        const custom = typeof config.customPrompt === "string" && config.customPrompt.length > 0;
        const shown = custom ? (config.customPrompt as string) : config.defaultPrompt;
        setDefaultText(config.defaultPrompt);
        setCustomised(custom);
        setText(shown);
        setSavedText(shown);
      },
      () => toast.error("Failed to load summary prompt settings"),
    );
  }, []);

  const edited = text !== savedText;

  const store = async (prompt: string | null, done: () => void, failure: string) => {
    setSaving(true);
    try {
      await call("api_save_summary_system_prompt", { prompt });
      done();
    } catch {
      toast.error(failure);
    } finally {
      setSaving(false);
    }
  };

  const backToDefault = (message: string) => () => {
    setCustomised(false);
    setText(defaultText);
    setSavedText(defaultText);
    toast.success(message);
  };

  const save = () => {
    if (text.trim() === defaultText.trim()) {
      void store(null, backToDefault("Summary prompt matches the default"), "Failed to save summary prompt");
      return;
    }
    void store(
      text,
      () => {
        setCustomised(true);
        setSavedText(text);
        toast.success("Summary prompt saved");
      },
      "Failed to save summary prompt",
    );
  };

  return (
    <SettingsSection
      title="Summary instructions"
      badge={
        <span className="rounded-full bg-accent-soft px-2 py-0.5 text-xs font-medium text-foreground" data-prompt-badge="">
          {customised ? "Customized" : "Default"}
        </span>
      }
      description={
        <>
          This is the exact system prompt sent to the AI when it writes the final summary. <code>{"{SECTION_INSTRUCTIONS}"}</code> and{" "}
          <code>{"{TEMPLATE}"}</code> are replaced with the selected template's instructions and structure. If you remove them, that content is
          appended at the end.
        </>
      }
    >
      <Textarea
        rows={14}
        spellCheck={false}
        aria-label="Summary instructions"
        className="font-mono text-xs"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="flex justify-end gap-2 pt-3">
        <Button
          variant="outline"
          disabled={saving || (!customised && !edited)}
          onClick={() => void store(null, backToDefault("Summary prompt reset to default"), "Failed to reset summary prompt")}
        >
          Reset to default
        </Button>
        <Button disabled={saving || !edited} onClick={save}>
          Save prompt
        </Button>
      </div>
    </SettingsSection>
  );
}
