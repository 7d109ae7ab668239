// Modules that a lazy part shares with the main script instead of carrying
// its own copy: one React per page, or hooks and contexts break.
import * as React from "react";
import * as ReactDom from "react-dom";
import * as JsxRuntime from "react/jsx-runtime";

export const SHARED_MODULES: Readonly<Record<string, unknown>> = {
  react: React,
  "react-dom": ReactDom,
  "react/jsx-runtime": JsxRuntime,
};
