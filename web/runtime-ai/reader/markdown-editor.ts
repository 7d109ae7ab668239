// The read-only Markdown editor of the reader. Heavy (editor, ProseMirror, CodeMirror): loaded on
// first use only, never at mount.
import { CrepeBuilder } from "@milkdown/crepe/builder";
import { codeMirror } from "@milkdown/crepe/feature/code-mirror";
import { listItem } from "@milkdown/crepe/feature/list-item";
import { table } from "@milkdown/crepe/feature/table";
import { editorViewCtx } from "@milkdown/kit/core";
import { imageSchema, linkSchema } from "@milkdown/kit/preset/commonmark";
import {
  HighlightStyle,
  LanguageDescription,
  LanguageSupport,
  StreamLanguage,
  syntaxHighlighting,
} from "@codemirror/language";
import { oneDarkHighlightStyle, oneDarkTheme } from "@codemirror/theme-one-dark";
import { EditorView } from "@codemirror/view";
import { LINK_TEXT_ATTRIBUTE, MANUAL_PATH_ATTRIBUTE, resolveManualLink } from "./links";

// A short list keeps the editor small; other fences show as plain text.
const languages = [
  LanguageDescription.of({
    name: "JavaScript",
    alias: ["js", "jsx", "mjs", "cjs", "node"],
    load: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true })),
  }),
  LanguageDescription.of({
    name: "TypeScript",
    alias: ["ts", "tsx"],
    load: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true, typescript: true })),
  }),
  LanguageDescription.of({
    name: "JSON",
    alias: ["json5", "jsonc"],
    load: () => import("@codemirror/lang-json").then((m) => m.json()),
  }),
  LanguageDescription.of({
    name: "Python",
    alias: ["py"],
    load: () => import("@codemirror/lang-python").then((m) => m.python()),
  }),
  LanguageDescription.of({
    name: "Shell",
    alias: ["sh", "bash", "zsh", "console", "shell-session"],
    load: () =>
      import("@codemirror/legacy-modes/mode/shell").then((m) => new LanguageSupport(StreamLanguage.define(m.shell))),
  }),
  LanguageDescription.of({
    name: "CSS",
    load: () => import("@codemirror/lang-css").then((m) => m.css()),
  }),
  LanguageDescription.of({
    name: "HTML",
    alias: ["xhtml", "htm"],
    load: () => import("@codemirror/lang-html").then((m) => m.html()),
  }),
  LanguageDescription.of({
    name: "YAML",
    alias: ["yml"],
    load: () => import("@codemirror/lang-yaml").then((m) => m.yaml()),
  }),
];

// One Dark in both themes, its grey (comments, line numbers) and its red lifted to 4.5:1 on its
// background; its other colours read at that already.
const LIFTED_CODE_COLOURS: Readonly<Record<string, string>> = { "#7d8799": "#8f98a7", "#e06c75": "#e27880" };
const readableOneDark = [
  oneDarkTheme,
  syntaxHighlighting(
    HighlightStyle.define(
      oneDarkHighlightStyle.specs.map((spec) =>
        typeof spec.color === "string" && spec.color in LIFTED_CODE_COLOURS
          ? { ...spec, color: LIFTED_CODE_COLOURS[spec.color] }
          : spec,
      ),
      { themeType: "dark" },
    ),
  ),
];

export interface ReadOnlyEditorTexts {
  /** The name of each code block, which stays a read-only text field that scrolls and selects. */
  codeBlock: string;
}

// Each list item comes wrapped in a div of its own (the item's view): the wrapper takes the item's
// role and the li inside it none, so that a list is announced as one, with its items.
function wholeLists(dom: HTMLElement): void {
  for (const item of dom.querySelectorAll(":is(ul, ol) > .milkdown-list-item-block")) {
    item.setAttribute("role", "listitem");
    item.querySelector(":scope > li")?.setAttribute("role", "none");
  }
}

export interface ReadOnlyEditor {
  /** Destroys the view, then the editor. */
  destroy(): Promise<void>;
}

/**
 * Creates the read-only editor in `root` from `text`. Images are empty holders with their resolved
 * manual path in "data-manual-path"; an image that does not resolve becomes its alt text
 * (its URL when it has none). Resolves once the editor is ready; a failure destroys what was built.
 */
export async function createReadOnlyEditor(
  root: HTMLElement,
  text: string,
  path: string,
  texts: ReadOnlyEditorTexts,
): Promise<ReadOnlyEditor> {
  const builder = new CrepeBuilder({ root, defaultValue: text });
  builder.setReadonly(true);
  // An empty bullet icon spares one HTML sanitising per list item; the stylesheet draws the dot.
  builder
    .addFeature(listItem, { bulletIcon: "" })
    .addFeature(table)
    .addFeature(codeMirror, {
      languages,
      theme: readableOneDark,
      // In the tab order by name too, not only as an editable element: a long line scrolls sideways
      // from the keyboard there.
      extensions: [EditorView.contentAttributes.of({ "aria-label": texts.codeBlock, tabindex: "0" })],
    });
  builder.editor.config((ctx) => {
    ctx.update(linkSchema.key, (base) => (innerCtx) => {
      const schema = base(innerCtx);
      return {
        ...schema,
        toDOM: (mark, inline) => {
          const [tag, attrs] = schema.toDOM!(mark, inline) as [string, Record<string, unknown>];
          return [tag, { ...attrs, [LINK_TEXT_ATTRIBUTE]: mark.attrs.href as string }];
        },
      };
    });
    ctx.update(imageSchema.key, (base) => (innerCtx) => {
      const schema = base(innerCtx);
      return {
        ...schema,
        attrs: { ...schema.attrs, manualPath: { default: "", validate: "string" } },
        // A holder, empty until the view puts the image in it (a canvas, or an img where only an
        // img can show it); it carries the image's name. No placeholder source: a data: URL is
        // what strict page policies refuse.
        toDOM: (node) => {
          const alt = node.attrs.alt as string;
          const title = node.attrs.title as string;
          return [
            "span",
            {
              class: "player-manual-image",
              ...(alt !== "" ? { role: "img", "aria-label": alt } : {}),
              ...(title !== "" ? { title } : {}),
              [MANUAL_PATH_ATTRIBUTE]: node.attrs.manualPath as string,
            },
          ];
        },
        parseMarkdown: {
          match: ({ type }) => type === "image",
          runner: (state, node, type) => {
            const url = typeof node.url === "string" ? node.url : "";
            const alt = typeof node.alt === "string" ? node.alt : "";
            const title = typeof node.title === "string" ? node.title : "";
            let manualPath: string;
            try {
              manualPath = resolveManualLink(path, url).path;
            } catch {
              state.addText(alt !== "" ? alt : url);
              return;
            }
            state.addNode(type, { src: url, alt, title, manualPath });
          },
        },
      };
    });
  });
  let ready = false;
  const destroy = async () => {
    if (ready) {
      try {
        builder.editor.action((ctx) => ctx.get(editorViewCtx).destroy());
      } catch {
        // the view may never have been made; the editor's own destroy still runs
      }
    }
    await builder.destroy();
  };
  try {
    await builder.create();
    ready = true;
    builder.editor.action((ctx) => {
      const dom = ctx.get(editorViewCtx).dom;
      // Read-only, the view is no text box: the reader's area around it is the named document.
      dom.removeAttribute("role");
      wholeLists(dom);
    });
  } catch (failure) {
    await builder.destroy().catch((cleanup: unknown) => console.error("Manual reader cleanup failed", cleanup));
    throw failure;
  }
  return { destroy };
}
