// The two page tools offered to the model for one user message: operating
// the page (quinlet_ui) and looking at it (quinlet_capture).
import type { AgentToolResult } from "@earendil-works/pi-agent-core";
import Type, { type Static } from "typebox";
import { captureViewport, screenshotToolResult, type CaptureFunction } from "./capture";
import type { OwnerTool, OwnerTools } from "../agent/tool-descriptors";
import type { PageCursor } from "./page-cursor";
import { checkPageOperationRequest, DEFAULT_DELAY_MS, MAX_ACTIONS, MAX_DELAY_MS, runPageOperation } from "./page-batch";
import { formatPageOperation } from "./page-format";
import { PageOperator } from "./page-operator";
import type { PageOperationRequest, PageStepResult, StepStatus } from "./page-types";

const ACTION_NAMES = [
  "click",
  "doubleClick",
  "hover",
  "fill",
  "type",
  "press",
  "select",
  "check",
  "scroll",
  "drag",
  "evaluate",
] as const;

export const PageActionSchema = Type.Object(
  {
    action: Type.Union(ACTION_NAMES.map((name) => Type.Literal(name))),
    ref: Type.Optional(
      Type.String({ description: "Element reference from snapshot. For evaluate, selects the element and its frame." }),
    ),
    target: Type.Optional(Type.String({ description: "Destination element ref for drag." })),
    text: Type.Optional(Type.String()),
    value: Type.Optional(Type.String()),
    key: Type.Optional(
      Type.String({
        description:
          "Key, optionally with Control/Meta/Shift/Alt modifiers, e.g. Enter or Control+a. Synthetic key events do not perform all browser default actions; use fill for editing.",
      }),
    ),
    checked: Type.Optional(Type.Boolean()),
    x: Type.Optional(Type.Number()),
    y: Type.Optional(Type.Number()),
    code: Type.Optional(
      Type.String({
        description:
          "Async JavaScript function body in the selected frame. The selected DOM node is available as element. Return JSON-serializable data.",
      }),
    ),
    delayMs: Type.Optional(
      Type.Integer({
        minimum: 0,
        maximum: MAX_DELAY_MS,
        description: `Wait after this step in milliseconds; defaults to ${DEFAULT_DELAY_MS}. Zero still yields to the event loop.`,
      }),
    ),
  },
  { additionalProperties: false },
);

export const PageOperationSchema = Type.Object(
  {
    actions: Type.Array(PageActionSchema, {
      maxItems: MAX_ACTIONS,
      description: "Ordered actions. Use an empty array to observe without acting.",
    }),
    summary: Type.Optional(
      Type.String({
        maxLength: 120,
        description: "Short user-facing description of this operation, in the user\u2019s language.",
      }),
    ),
    snapshot: Type.Optional(
      Type.Object(
        {
          ref: Type.Optional(Type.String({ description: "Limit the final snapshot to this observed subtree." })),
          geometry: Type.Optional(
            Type.Boolean({
              description:
                "Include element boxes and viewport geometry only when coordinates are needed. Default false.",
            }),
          ),
        },
        { additionalProperties: false },
      ),
    ),
  },
  { additionalProperties: false },
);

export const CaptureSchema = Type.Object({}, { additionalProperties: false });

export const PAGE_TOOL_DESCRIPTION = [
  "Observe and operate the live DOM, including same-origin frames and open shadow roots.",
  "Start with actions: [] for a snapshot, then batch all known consecutive actions using observed refs.",
  `Steps execute sequentially, each waiting delayMs (default ${DEFAULT_DELAY_MS}ms) afterwards.`,
  "The first failure or cancellation stops the batch without rollback or replay.",
  "Plain-text results report completed steps, any failure phase, evaluate return values and one final snapshot; completion means dispatch and delay finished, not business success.",
  "Split batches when the next action needs new evidence.",
  'Snapshot lines are ref<parent role "name" plus non-default states; box is x,y,width,height.',
  "Text and nodes are returned without truncation.",
  "Use snapshot.ref to focus on a subtree or evaluate for specific fields.",
  "Geometry is omitted unless snapshot.geometry is true.",
  "click/doubleClick/hover accept top-level viewport CSS x/y when ref is omitted, ignoring the AI overlay and descending into same-origin iframes.",
  "Convert screenshot pixels using its Image and Viewport dimensions; snapshot boxes use each frame\u2019s CSS pixels.",
  "fill replaces text, type appends, scroll x/y are relative distances.",
  "evaluate runs async JavaScript against element for custom interactions.",
  "Synthetic events do not guarantee business success.",
  "AI panel visibility is unchanged.",
].join(" ");

export const CAPTURE_TOOL_DESCRIPTION =
  "Capture the current live application viewport as PNG. Use for requested visual inspection or when DOM evidence cannot explain appearance. Only this tool temporarily hides the Player AI panel, restoring its visibility afterwards.";

const NO_IMAGE_INPUT = "The selected model does not support image input. DOM operations remain available.";

export interface PageOperationDetails {
  status: StepStatus;
  summary?: string;
  totalSteps: number;
  completedSteps: number;
  steps: PageStepResult[];
}

export type PageToolParameters = Static<typeof PageOperationSchema>;

// A batch acting on the page, as its watcher hears of it: each action done (`acted`), then its end.
export interface PageBatch {
  acted(): void;
  ended(): void;
}

// Told when a batch starts acting on the page.
export type PageBatchWatch = () => PageBatch;

export function pageOperationTool(
  operator: PageOperator,
  watch?: PageBatchWatch,
): OwnerTool<typeof PageOperationSchema, PageOperationDetails> {
  return {
    description: PAGE_TOOL_DESCRIPTION,
    parameters: PageOperationSchema,
    executionMode: "sequential",
    // The library's validation would round 1.5 and read "5" as 5: check the arguments as the model sent them.
    prepareArguments(args) {
      checkPageOperationRequest(args as PageOperationRequest);
      return args as PageToolParameters;
    },
    async execute(_toolCallId, params, signal): Promise<AgentToolResult<PageOperationDetails>> {
      const request = params as PageOperationRequest;
      const batch = watch?.();
      let result;
      try {
        result = await runPageOperation(operator, request, signal, () => batch?.acted());
      } finally {
        batch?.ended();
      }
      const details: PageOperationDetails = {
        status: result.status,
        ...(request.summary !== undefined ? { summary: request.summary } : {}),
        totalSteps: request.actions.length,
        completedSteps: result.completedSteps,
        steps: result.steps,
      };
      return {
        isError: result.status !== "completed",
        content: [{ type: "text", text: formatPageOperation(result, request.snapshot?.geometry === true) }],
        details,
      };
    },
  };
}

// A capture hides the assistant, which takes the focus away from it: it is watched as a batch is, so
// that the panel gives the focus back once the assistant shows again.
export function captureTool(
  host: HTMLElement,
  imageSupport: boolean,
  capture?: CaptureFunction,
  watch?: PageBatchWatch,
): OwnerTool<typeof CaptureSchema> {
  return {
    description: CAPTURE_TOOL_DESCRIPTION,
    parameters: CaptureSchema,
    executionMode: "sequential",
    async execute(_toolCallId, _params, signal) {
      if (!imageSupport) throw new Error(NO_IMAGE_INPUT);
      const batch = watch?.();
      try {
        return screenshotToolResult(await captureViewport(host, signal, capture));
      } finally {
        batch?.ended();
      }
    },
  };
}

// One operator over the host's (top-level) document for this user message; the tools by their rows' names.
export function createPageTools(
  host: HTMLElement,
  imageSupport: boolean,
  cursor: PageCursor | null,
  watch?: PageBatchWatch,
) {
  const operator = new PageOperator(host.ownerDocument, host, cursor);
  return {
    quinlet_ui: pageOperationTool(operator, watch),
    quinlet_capture: captureTool(host, imageSupport, undefined, watch),
  } satisfies OwnerTools<"page">;
}
