-- stage_rows, cheaper, and stage_rows_body(jsonb): the same call with the
-- request body as its one argument.
--
-- Through the REST API named arguments are taken out of the body by the API
-- (json_to_record) and each jsonb argument is parsed from text once more: for
-- a file's rows that costs about as much as the function's own work. A
-- function with one unnamed jsonb argument gets the body as it came, parsed
-- once; the folder watch calls that one, with the body it sends to stage_rows
-- ({"p_rows": [...], "p_common": {...}}), and falls back to stage_rows where
-- it is missing.
--
-- stage_rows itself now reads the rows as one set (jsonb_populate_recordset)
-- instead of one record per row gathered into an array, and leaves out the
-- used rows with a hash anti-join instead of a test of every row against every
-- used position. What it answers, refuses and checks is unchanged (see
-- 20250320000100_stage_rows.sql).

create or replace function public.stage_rows(p_rows jsonb, p_common jsonb default null)
returns json
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_common public.wtn_import_staging;
  v_admins uuid[];
  v_refs text[];
  v_dup integer[];
  v_staged integer;
begin
  if (select auth.uid()) is null then
    raise exception 'stage_rows needs a signed-in user' using errcode = '42501';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be a JSON array of staged rows' using errcode = '22023';
  end if;
  if jsonb_array_length(p_rows) > 1000 then
    raise exception 'stage_rows takes at most 1000 rows in one call (% given)', jsonb_array_length(p_rows)
      using errcode = '22023';
  end if;

  -- A row's columns that it does not carry come from p_common; the two ids,
  -- when neither carries them, are the caller's (the only ones the policies
  -- let it write). Every row is converted here, so a row that is not an
  -- object (22023) or a value that does not fit its column refuses the call
  -- before the check.
  v_common := jsonb_populate_record(null::public.wtn_import_staging, coalesce(p_common, '{}'::jsonb));
  v_common.user_id := coalesce(v_common.user_id, (select auth.uid()));
  v_common.primary_admin_id := coalesce(v_common.primary_admin_id, (select tarnwick_private.current_admin_id()));
  select coalesce(array_agg(r.primary_admin_id order by r.ordinality), '{}'),
         coalesce(array_agg(coalesce(nullif(tarnwick_private.trim_ws(r.mapped_data ->> 'ticket_id'), ''),
                                     r.batch_name || '-' || r.row_number) order by r.ordinality), '{}')
    into v_admins, v_refs
    from jsonb_populate_recordset(v_common, p_rows) with ordinality as r;

  begin
    with input as (
      select (q.n - 1)::integer as i, q.admin, q.ref from unnest(v_admins, v_refs) with ordinality as q(admin, ref, n)
    ), used as (
      select admin, tarnwick_private.used_tickets(admin, array_agg(ref)) as refs from input group by admin
    )
    select coalesce(array_agg(k.i order by k.i), '{}') into v_dup
      from (select i, admin, ref, row_number() over (partition by admin, ref order by i) as nth from input) k
      left join used u on u.admin = k.admin
     where k.nth > 1 or k.ref = any (u.refs);
  exception when others then
    raise exception 'the tickets already used could not be read: %', sqlerrm using errcode = 'TW001';
  end;

  insert into public.wtn_import_staging
         (user_id, primary_admin_id, batch_id, batch_name, source_filename, row_number, raw_data,
          mapped_data, validation_status, validation_errors, status)
  select r.user_id, r.primary_admin_id, r.batch_id, r.batch_name, r.source_filename, r.row_number, r.raw_data,
         r.mapped_data, r.validation_status, r.validation_errors, r.status
    from jsonb_populate_recordset(v_common, p_rows) with ordinality as r
   where not exists (select 1 from unnest(v_dup) as d(i) where d.i = (r.ordinality - 1)::integer)
   order by r.ordinality;
  get diagnostics v_staged = row_count;

  return json_build_object('staged', v_staged, 'duplicates', to_json(v_dup));
end
$$;

revoke all on function public.stage_rows(jsonb, jsonb) from public, anon;
grant execute on function public.stage_rows(jsonb, jsonb) to authenticated;

-- The body {"p_rows": [...], "p_common": {...}} (p_common optional) as one
-- argument; anything else in it is refused, as the API refuses an argument a
-- function does not have.
create or replace function public.stage_rows_body(jsonb)
returns json
language plpgsql
security invoker
set search_path = ''
as $$
begin
  if (select auth.uid()) is null then
    raise exception 'stage_rows needs a signed-in user' using errcode = '42501';
  end if;
  if $1 is null or jsonb_typeof($1) <> 'object' or not ($1 ? 'p_rows') or ($1 - 'p_rows' - 'p_common') <> '{}'::jsonb then
    raise exception 'the body must be an object of p_rows and, optionally, p_common' using errcode = '22023';
  end if;
  return public.stage_rows($1 -> 'p_rows', nullif($1 -> 'p_common', 'null'::jsonb));
end
$$;

revoke all on function public.stage_rows_body(jsonb) from public, anon;
grant execute on function public.stage_rows_body(jsonb) to authenticated;

comment on function public.stage_rows_body(jsonb) is
  'stage_rows with the request body {p_rows, p_common} as its one argument, read by the API without a second parse.';
