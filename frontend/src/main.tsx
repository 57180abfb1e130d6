import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { startPage } from "./app/startPage";

const { bare } = startPage();
const root = document.getElementById("root");
if (root) createRoot(root).render(<App bare={bare} />);
