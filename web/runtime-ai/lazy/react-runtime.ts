// Modules that lazy parts share instead of carrying their own copy: one React
// per page, or hooks and contexts break. This module is itself the part
// "react-runtime", compiled before the first part that needs it; a test page that
// renders React from its own script hands its copy over instead
// (shareModules in load.ts).
import * as React from "react";
import * as ReactDom from "react-dom";
import * as ReactDomClient from "react-dom/client";
import * as JsxRuntime from "react/jsx-runtime";

export const SHARED_MODULES: Readonly<Record<string, unknown>> = {
  react: React,
  "react-dom": ReactDom,
  "react-dom/client": ReactDomClient,
  "react/jsx-runtime": JsxRuntime,
};
