// Tags: the rules every tag entry point shares, the tag list of the drawer
// with its editing mode, the delete confirmation and the tag field under the
// editor. The tag actions themselves are reduced in core.
export * from './rules';
export { TagList } from './TagList';
export { TrashTagConfirmation } from './TrashTagConfirmation';
export { TagField, type TagFieldHandle } from './TagField';
