-- Backend functions that write with the service key (the batch DWT submitter) run as
-- service_role. The row triggers call into tarnwick_private, so that role must reach it,
-- or every status update it makes on a note or docket fails. The role exists on every
-- hosted project; elsewhere nothing is granted.
do $$
begin
  if exists (select 1 from pg_roles where rolname = 'service_role') then
    grant usage on schema tarnwick_private to service_role;
    grant execute on function tarnwick_private.current_admin_id() to service_role;
    grant execute on function tarnwick_private.account_member_ids() to service_role;
  end if;
end
$$;
