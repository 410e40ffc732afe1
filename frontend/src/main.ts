import { invoke_command, listen_event } from "./bridge";

export { invoke_command, listen_event };
