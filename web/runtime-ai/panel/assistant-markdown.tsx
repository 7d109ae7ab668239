// The assistant's replies as Markdown (lazy part "assistant-markdown"): the
// renderer and its parser chain are compiled when the first reply shows.
import { memo } from "react";
import { defaultRehypePlugins, Streamdown, type Components } from "streamdown";

// Everything allowed by prefix and protocol, data images too; a link the
// hardening still refuses stays as its text.
type Plugins = NonNullable<Parameters<typeof Streamdown>[0]["rehypePlugins"]>;
const [hardenPlugin, hardenDefaults] = defaultRehypePlugins.harden as [unknown, object];
const rehypePlugins = Object.entries(defaultRehypePlugins).map(([name, plugin]) =>
  name === "harden"
    ? [
        hardenPlugin,
        {
          ...hardenDefaults,
          allowedImagePrefixes: ["*"],
          allowedLinkPrefixes: ["*"],
          allowedProtocols: ["*"],
          allowDataImages: true,
          linkBlockPolicy: "text-only",
          imageBlockPolicy: "text-only",
        },
      ]
    : plugin,
) as Plugins;

// Images never load from a reply: they read as their alternative text.
const components: Components = {
  img: ({ alt }) => <>{typeof alt === "string" ? alt : ""}</>,
};

const controls = { table: { fullscreen: false } } as const;
const linkSafety = { enabled: false } as const;

export interface AssistantMarkdownProps {
  text: string;
  streaming: boolean;
  portal: HTMLElement | null;
}

export const AssistantMarkdown = memo(
  function AssistantMarkdown({ text, streaming, portal }: AssistantMarkdownProps) {
    return (
      <Streamdown
        className="player-markdown min-w-0 break-words [overflow-wrap:anywhere]"
        isAnimating={streaming}
        rehypePlugins={rehypePlugins}
        components={components}
        controls={controls}
        linkSafety={linkSafety}
        portal={portal}
      >
        {text}
      </Streamdown>
    );
  },
  (a, b) => a.text === b.text && a.streaming === b.streaming && a.portal === b.portal,
);
