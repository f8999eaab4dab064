import { bootApp } from "./shell/boot";
import "./shell/styles/index.css";

void bootApp();
